import sys

from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.datamodel_builder import _discover_dataclasses

from . import models_chain as mc


def test_ring_of_a_thousand_classes_is_walked_without_recursion():
    assert sys.getrecursionlimit() <= mc.LENGTH * 10
    assert _discover_dataclasses([mc.RING[500]]) == mc.RING
    reg = DataclassRegistry()
    reg.add_dataclasses([mc.RING[-1]])
    assert reg._classes == mc.RING
    assert reg._class_name_to_index["Ring0999"] == 999
    assert reg.eq_reaches_cycle("Ring0000") and reg.eq_reaches_cycle("Ring0999")
    assert reg.eq_ineligibility_reason("Ring0000") == "its fields form a reference cycle (Ring0999.nxt -> Ring0000)"
    assert reg.eq_ineligibility_reason("Ring0500") == "its fields form a reference cycle (Ring0499.nxt -> Ring0500)"
    assert reg._const_class_indices == set(range(mc.LENGTH))
    assert reg.scaffold_count("Ring0000") == 0
    assert not reg.class_contains_bundle("Ring0000")
    assert reg.get_field_type("Ring0999", "nxt")["instance_type"] == "Ring0000"
