import pytest

from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.default_validator import DefaultValue

from . import models_basic as mb
from . import models_registration as mr


@pytest.fixture
def reg():
    r = DataclassRegistry()
    r.add_dataclasses([mr.Alpha], ["pkg.Alpha"])
    r.add_dataclasses([mr.World, mr.Point], ["pkg.World", "Alpha"])
    return r


@pytest.mark.parametrize("name", ["Alpha", "pkg.Alpha"])
def test_canonical_and_qualified_names_are_accepted(reg, name):
    assert reg.has_class(name)
    assert reg._resolve_name_to_type(name) is mr.Alpha
    assert reg.get_class_index(name) == 0
    assert reg.get_field_index(name, "scores") == 1
    assert reg.get_field_type(name, "z")["instance_type"] == "Zeta"
    assert reg.get_field_default(name, "scores").value == []


def test_canonical_name_wins_over_a_qualified_name(reg):
    # "Alpha" is also the qualified name given to Point.
    assert reg._resolve_name_to_type("Alpha") is mr.Alpha
    assert reg.get_qualified_name("Point") == "Alpha"


def test_canonical_only_lookups_treat_qualified_names_as_unknown(reg):
    with pytest.raises(ValueError) as err:
        reg.class_fields("pkg.Alpha")
    assert str(err.value) == "Class 'pkg.Alpha' is not registered"
    assert reg.is_world_class("World") and not reg.is_world_class("pkg.World")
    assert [n for n, _ in reg.class_fields("Alpha")] == ["z", "scores"]


@pytest.mark.parametrize(
    "call",
    [
        lambda r: r.get_class_index("Nope"),
        lambda r: r.get_qualified_name("Nope"),
        lambda r: r.get_field_index("Nope", "x"),
        lambda r: r.get_field_type("Nope", "x"),
        lambda r: r.get_field_default("Nope", "x"),
    ],
)
def test_unknown_class(reg, call):
    with pytest.raises(ValueError) as err:
        call(reg)
    assert str(err.value) == "Unknown class 'Nope'"


@pytest.mark.parametrize("method", ["get_field_index", "get_field_type", "get_field_default"])
def test_unknown_field_names_the_class_as_written(reg, method):
    with pytest.raises(ValueError) as err:
        getattr(reg, method)("pkg.Alpha", "nope")
    assert str(err.value) == "Field 'nope' not found in class 'pkg.Alpha'"


def test_answers_for_unregistered_names(reg):
    assert not reg.has_class("Nope") and reg._resolve_name_to_type("Nope") is None
    assert not reg.is_world_class("Nope") and not reg.has_class_by_type(mb.Item)
    for method in ("get_class_index_by_type", "get_canonical_name"):
        with pytest.raises(ValueError) as err:
            getattr(reg, method)(mb.Item)
        assert str(err.value) == "Unknown class 'Item'"


@pytest.mark.parametrize("thing", [None, 3, mr.Alpha])
def test_membership_tests_answer_for_anything_that_names_no_class(reg, thing):
    assert reg.has_class(thing) is False
    assert reg._resolve_name_to_type(thing) is None
    assert reg.is_world_class(thing) is False


@pytest.mark.parametrize("thing", [None, "Alpha"])
def test_membership_by_class_object_answers_for_non_classes(reg, thing):
    assert reg.has_class_by_type(thing) is False


def test_qualified_name_of_a_dependency_then_of_a_root(reg):
    assert reg.get_qualified_name("Zeta") == "Zeta"
    reg.add_dataclasses([mr.Zeta], ["m.Zeta"])
    reg.add_dataclasses([mr.Zeta], ["n.Zeta"])
    assert reg.get_qualified_name("Zeta") == "m.Zeta"


def test_lookups_by_class_object(reg):
    assert reg.has_class_by_type(mr.Zeta)
    assert reg.get_class_index_by_type(mr.Zeta) == 1
    assert reg.get_canonical_name(mr.World) == "World"


def test_field_records_keep_their_identity(reg):
    a = reg.get_field_type("Alpha", "z")
    assert reg.get_field_type("pkg.Alpha", "z") is a
    pairs = reg.class_fields("Alpha")
    assert pairs is not reg.class_fields("Alpha")
    assert pairs[0] == ("z", a) and pairs[0][1] is a
    assert reg._class_field_types[0][0] is a
    d = reg.get_field_default("Alpha", "scores")
    assert reg.get_field_default("Alpha", "scores") is d
    assert reg.get_field_default("Alpha", "z").has_default is False


def test_default_of_a_registry_without_defaults():
    d = DataclassRegistry()
    assert not hasattr(d, "_class_validated_defaults")


def test_object_type_factories(reg):
    assert reg.make_object_type(mr.Zeta) == {"eo_runtime_type": "Object", "instance_type": "Zeta", "list_level": 0,
                                             "eo_can_be_none": False}
    assert reg.make_object_type(mr.Zeta, 2, True)["list_level"] == 2
    assert reg.make_object_type(mr.Zeta, eo_can_be_none=True)["eo_can_be_none"] is True
    with pytest.raises(ValueError) as err:
        reg.make_object_type(mb.Item)
    assert str(err.value) == "Type 'Item' is not registered. Dataclass types must be registered before creating TypeInfo."
    assert reg.make_special_object_type("KX!Generator", 2) == {
        "eo_runtime_type": "Object", "instance_type": "KX!Generator", "list_level": 2, "eo_can_be_none": False}


@pytest.mark.parametrize(
    "name, none, message",
    [
        ("Generator", True, "Special object type must start with 'KX!' prefix. Got: 'Generator'. Use "
                            "make_object_type() for regular dataclass types."),
        ("KX!Generator", 1, "Reserved built-in type 'KX!Generator' is never noneable (eo_can_be_none must be False); "
                            "only user Object classes support None."),
    ],
)
def test_special_object_type_refusals(name, none, message):
    with pytest.raises(ValueError) as err:
        DataclassRegistry.make_special_object_type(name, 0, none)
    assert str(err.value) == message


def test_storage_type_goes_through_annotation_typing(reg):
    assert reg._infer_storage_type(list[mr.Zeta]) == {"eo_runtime_type": "Object", "instance_type": "Zeta",
                                                      "list_level": 1, "eo_can_be_none": False}
    with pytest.raises(ValueError, match=r"^Union type 'int \| float'"):
        reg._infer_storage_type(int | float)
