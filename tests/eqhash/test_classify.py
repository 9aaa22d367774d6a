"""Operand kinds, nested-list specs and the classes a chain reaches."""

import pytest

from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.generated_eq import _nested_list_spec, _operand_kind, _reachable_classes

from . import models as m


def ti(rt=None, inst="", level=0, none=False, **extra):
    record = {"instance_type": inst, "list_level": level, "eo_can_be_none": none, **extra}
    if rt is not None:
        record["eo_runtime_type"] = rt
    return record


@pytest.mark.parametrize("type_info, expected", [
    (ti("Object", "C"), ("obj", "C", False)),
    (ti("Object", "C", none=True), ("obj", "C", True)),
    (ti("Object", "C", 1), ("objlist", "C", False)),
    (ti("Object", "C", 1, True), ("objlist", "C", True)),
    (ti("Object", "C", 2), (None, "", False)),
    (ti(None, "C"), (None, "", False)),
    ({}, (None, "", False)),
    ({"eo_runtime_type": "Object", "instance_type": "C"}, ("obj", "C", False)),
    (ti("Object", "KX!NDArray", ndarray_dtype="float64"), (None, "", False)),
    (ti("Object", "KX!Generator"), (None, "", False)),
    (ti("Object", "KX!NoneType"), (None, "", False)),
    (ti("Object", "KX!EmptyList"), (None, "", False)),
    (ti("Object", ""), (None, "", False)),
    (ti("Int"), (None, "", False)),
    (ti("Enum", "Color"), (None, "", False)),
])
def test_operand_kind(type_info, expected):
    assert _operand_kind(type_info) == expected


@pytest.mark.parametrize("type_info, expected", [
    (ti("Int"), None),
    (ti("Object", "C", 1), None),
    (ti("Int", level=1), None),
    (ti("Float", level=2), ("float", 2, False, None)),
    (ti("Int", level=3, none=True), ("int", 3, False, None)),
    (ti("Bool", level=2), ("bool", 2, False, None)),
    (ti("Object", "C", 3, True), ("C", 3, True, "C")),
    (ti("Object", "C", 2), ("C", 2, False, "C")),
    (ti("Enum", "Color", 2), None),
    (ti("Object", "KX!NDArray", 2), None),
    ({"list_level": 2}, None),
])
def test_nested_list_spec(type_info, expected):
    assert _nested_list_spec(type_info) == expected


def registry_of(*classes):
    registry = DataclassRegistry()
    registry.add_dataclasses(list(classes))
    return registry


def test_depth_first_order_last_pushed_first():
    # Root has fields b: Mid and c: Empty; Mid has d: Leaf
    assert _reachable_classes("Root", registry_of(m.Root)) == ["Root", "Empty", "Mid", "Leaf"]


def test_user_eq_class_alone():
    assert _reachable_classes("Money", registry_of(m.Money)) == ["Money"]


def test_lists_nested_lists_and_compare_false():
    registry = registry_of(m.Wallet, m.Deep)
    assert _reachable_classes("Wallet", registry) == ["Wallet", "Point", "Money"]
    # rows: list[list[list[Leaf]]] reaches Leaf; skip (compare=False) adds nothing
    assert _reachable_classes("Deep", registry) == ["Deep", "Leaf"]


def test_self_reference_listed_once():
    assert _reachable_classes("Node", registry_of(m.Node)) == ["Node"]


def test_unregistered_class():
    with pytest.raises(ValueError, match="^Class 'Nope' is not registered$"):
        _reachable_classes("Nope", registry_of(m.Node))
