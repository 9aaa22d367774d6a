import pytest

from kestrix.interpreter.dataclass_registry import DataclassRegistry

from . import models_inherit as mi

WORLD = "Dataclass '{}': inheritance involving a @separate_world_class is not supported."


@pytest.mark.parametrize(
    "cls, message",
    [
        (mi.Both, "Dataclass 'Both' inherits from 2 dataclasses (Left, Right); at most one dataclass base is "
                  "supported."),
        (mi.Leaf, "Dataclass 'Leaf' inherits from 'Mid', which itself inherits from a dataclass; only one level of "
                  "dataclass inheritance is supported."),
        (mi.GenChildOfHand, "Dataclass 'GenChildOfHand' uses the dataclass-generated __init__ but its base 'HandBase' "
                            "has a hand-written __init__ (which CPython would silently bypass). Write __init__ on "
                            "'GenChildOfHand' too, calling HandBase.__init__(self, ...) first, or drop the base "
                            "__init__."),
        (mi.HandChildOfGen, "Dataclass 'HandChildOfGen' has a hand-written __init__ but its base 'Left' uses the "
                            "dataclass-generated __init__; both must be hand-written or both generated."),
        (mi.GenChildOfNoInit, "Dataclass 'GenChildOfNoInit' uses the dataclass-generated __init__ but its base "
                              "'NoInitBase' has a hand-written __init__ (which CPython would silently bypass). Write "
                              "__init__ on 'GenChildOfNoInit' too, calling NoInitBase.__init__(self, ...) first, or "
                              "drop the base __init__."),
        (mi.ChildOfWorld, WORLD.format("ChildOfWorld")),
        (mi.WorldChild, WORLD.format("WorldChild")),
        (mi.WorldChildOfHand, "Dataclass 'WorldChildOfHand' uses the dataclass-generated __init__ but its base "
                              "'HandBase' has a hand-written __init__ (which CPython would silently bypass). Write "
                              "__init__ on 'WorldChildOfHand' too, calling HandBase.__init__(self, ...) first, or "
                              "drop the base __init__."),
    ],
)
def test_inheritance_refusals(cls, message):
    reg = DataclassRegistry()
    with pytest.raises(ValueError) as err:
        reg._validate_inheritance(cls, cls.__name__)
    assert str(err.value) == message
    with pytest.raises(ValueError) as err:
        reg.add_dataclasses([cls])
    assert str(err.value) == message
    assert not reg.has_class_by_type(cls)


@pytest.mark.parametrize("cls", [mi.WithMixin, mi.Mid, mi.HandChildOfHand, mi.HandChildOfNoInit, mi.Sub3])
def test_admitted_inheritance(cls):
    reg = DataclassRegistry()
    reg.add_dataclasses([cls])
    assert reg.has_class_by_type(cls)


def test_base_fields_come_first():
    reg = DataclassRegistry()
    reg.add_dataclasses([mi.Sub3])
    assert reg._class_field_names == [["a", "b", "c", "d"]]


@pytest.mark.parametrize(
    "cls, base, count",
    [
        (mi.WithMixin, None, 0),
        (mi.Both, None, 0),
        (mi.Sub3, mi.Base3, 3),
        (mi.Sub3NoFields, mi.Base3, 3),
        (mi.Mid, mi.Left, 1),
        (mi.Leaf, mi.Mid, 2),
    ],
)
def test_dataclass_base_and_field_count(cls, base, count):
    assert DataclassRegistry.dataclass_base(cls) is base
    assert DataclassRegistry.base_field_count(cls) == count
    assert DataclassRegistry().base_field_count(cls) == count


@pytest.mark.parametrize(
    "cls, custom",
    [
        (mi.Left, False),
        (mi.HandBase, True),
        (mi.HandChildOfHand, True),
        (mi.NoInitBase, True),
        (mi.NotADataclass, False),
        (mi.Mixin, False),
        (mi.InitWithoutCode, True),
        (mi.CallableInit, True),
    ],
)
def test_class_has_custom_init(cls, custom):
    assert DataclassRegistry.class_has_custom_init(cls) is custom


@pytest.mark.parametrize("cls, has", [(mi.Base3, True), (mi.Sub3, True), (mi.Left, False), (mi.OddPostInit, False)])
def test_class_has_post_init(cls, has):
    assert DataclassRegistry.class_has_post_init(cls) is has
