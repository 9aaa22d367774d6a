"""Temp constness and sortability asked of the real class registry, directly and
through an object that only has the registry's methods."""

import pytest

from kestrix.interpreter import type_utils as tu
from kestrix.interpreter.dataclass_registry import DataclassRegistry

from . import models_classes as mc
from .records import rec


class MethodsOnly:
    """Forwards the registry's questions, so the host-object path is taken."""

    def __init__(self, registry):
        self._r = registry

    def is_class_const(self, name):
        return self._r.is_class_const(name)

    def order_info(self, name):
        return self._r.order_info(name)

    def order_ineligibility_reason(self, name):
        return self._r.order_ineligibility_reason(name)


@pytest.fixture(scope="module")
def registries():
    r = DataclassRegistry()
    r.add_dataclasses([mc.Frozen, mc.Ranked, mc.Plain])
    return [r, MethodsOnly(r)]


@pytest.mark.parametrize("t,const", [
    (rec("Object", "Frozen"), True),
    (rec("Object", "Plain"), False),
    (rec("Object", "NotRegistered"), False),
    (rec("Object", "Frozen", 1), False),
])
def test_temp_constness(registries, t, const):
    assert [tu.is_temp_const(0, {0: t}, r) for r in registries] == [const, const]


@pytest.mark.parametrize("t,category,reason_start", [
    (rec("Object", "Ranked", 1), "lo", None),
    (rec("Object", "Plain", 1), None, "its elements of type 'Plain' are not orderable: "),
    (rec("Object", "NotRegistered", 1), None, "its elements of type 'NotRegistered' are not orderable: "),
])
def test_sortability(registries, t, category, reason_start):
    results = [tu.sortable_list_category(t, r) for r in registries]
    assert results[0] == results[1]
    got_category, reason = results[0]
    assert got_category == category
    assert (reason is None) == (reason_start is None)
    if reason_start:
        assert reason.startswith(reason_start) and len(reason) > len(reason_start)
