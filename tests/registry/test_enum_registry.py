import inspect

import pytest

from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.enum_registry import EnumRegistry, _validate_enum
from kestrix.program import Program

from . import models_enums as me
from . import models_enums_other as other

MOD = me.__name__


@pytest.mark.parametrize(
    "enum_class, message",
    [
        (me.Bang, "Enum 'Bad!Enum' has '!' in its name, which is reserved for special types (e.g., KX!NoneType, "
                  "KX!Generator). Please rename the enum to avoid conflicts."),
        (me.BangNoEnum, "Enum 'No!Enum' has '!' in its name, which is reserved for special types (e.g., "
                        "KX!NoneType, KX!Generator). Please rename the enum to avoid conflicts."),
        (me.Dotted, "Enum 'Bad.Enum' has '.' in its name. Dots are reserved for qualified names (e.g., "
                    "'module.EnumName'). Please rename the enum to use a name without dots."),
        (me.NotAnEnum, "NotAnEnum is not an enum"),
        (None, "None is not an enum"),
        (me.Level, "Level must derive directly from enum.Enum, not (<enum 'IntEnum'>,)"),
        (me.Derived, "Derived must derive directly from enum.Enum, not (<enum 'Empty'>,)"),
        (me.Empty, "Empty has no members. Enums must have at least one member."),
        (me.Named, "Named.B has non-integer value: fast"),
        # A lone surrogate has no UTF-8 form: a message shows its escape.
        (me.Surrogate, "Surrogate.B has non-integer value: \\ud800"),
        (me.SurrogateName, "SurrogateName.\\udc80 has non-integer value: x"),
        (me.SurrogateAlias, "SurrogateAlias has duplicate values: 1 (used by \\udc80, \\udc80). Each enum member "
                            "must have a unique integer value."),
        (me.Aliased, "Aliased has duplicate values: 1 (used by A, A). Each enum member must have a unique "
                     "integer value."),
        (me.Doubled, "Doubled has duplicate values: 1 (used by A, A), 2 (used by B, B). Each enum member must "
                     "have a unique integer value."),
        (me.ZeroBased, "ZeroBased has non-consecutive values: [0, 1, 2]. Enum values must be consecutive "
                       "integers starting from 1 (i.e., [1, 2, 3]). Consider using enum.auto() to automatically "
                       "assign consecutive values."),
        (me.Gap, "Gap has non-consecutive values: [1, 2, 4]. Enum values must be consecutive integers starting "
                 "from 1 (i.e., [1, 2, 3]). Consider using enum.auto() to automatically assign consecutive "
                 "values."),
        (me.FalseAndOne, "FalseAndOne has non-consecutive values: [False, 1]. Enum values must be consecutive "
                         "integers starting from 1 (i.e., [1, 2]). Consider using enum.auto() to automatically "
                         "assign consecutive values."),
    ],
)
def test_rule_refusals_leave_the_registry_empty(enum_class, message):
    reg = EnumRegistry()
    with pytest.raises(ValueError) as err:
        reg.register_enum(enum_class)
    assert str(err.value) == message
    assert not reg.is_registered(enum_class)
    assert reg._registered_enums == {}
    with pytest.raises(ValueError) as err:
        _validate_enum(enum_class)
    assert str(err.value) == message


@pytest.mark.parametrize("enum_class, count", [(me.Color, 3), (me.Unordered, 3), (me.TrueAndTwo, 2)])
def test_accepted_enums_record_name_and_member_count(enum_class, count):
    reg = EnumRegistry()
    reg.register_enum(enum_class)
    assert reg.is_registered(enum_class)
    assert reg.get_member_count(enum_class) == count
    assert reg.get_qualified_name(enum_class) == enum_class.__name__
    assert reg._enum_to_member_count == {enum_class: count}


def test_first_qualified_name_stays_and_reregistration_is_silent():
    reg = EnumRegistry()
    reg.register_enum(me.Color, "models.Color")
    reg.register_enum(me.Color, "elsewhere.Color")
    reg.register_enum(me.Color)
    assert reg.get_qualified_name(me.Color) == "models.Color"
    assert list(reg._registered_enums) == [me.Color]


def test_empty_qualified_name_is_recorded_unchanged():
    reg = EnumRegistry()
    reg.register_enum(me.Color, "")
    assert reg.get_qualified_name(me.Color) == ""


@pytest.mark.parametrize("enum_class", [me.Color, None, 5])
def test_unregistered_queries_answer_nothing(enum_class):
    reg = EnumRegistry()
    assert not reg.is_registered(enum_class)
    assert reg.get_qualified_name(enum_class) is None
    assert reg.get_member_count(enum_class) is None


def test_same_name_from_two_modules_is_refused_and_first_stays():
    reg = EnumRegistry()
    reg.register_enum(me.Color)
    with pytest.raises(ValueError) as err:
        reg.register_enum(other.Color)
    assert str(err.value) == (
        "Morvel does not support using multiple enums with the same name. Enum 'Color' is defined in both "
        f"'{MOD}' and '{other.__name__}'. Please rename one of the enums or avoid using them in the same set of "
        "functions."
    )
    assert reg.is_registered(me.Color) and not reg.is_registered(other.Color)


@pytest.mark.parametrize("first, second, places", [
    (me.Color, me.Palette.Color, f"'{MOD}.Color' and '{MOD}.Palette.Color'"),
    (me.Palette.Color, me.Color, f"'{MOD}.Palette.Color' and '{MOD}.Color'"),
])
def test_same_name_in_one_module_names_each_enum_by_its_qualified_name(first, second, places):
    reg = EnumRegistry()
    reg.register_enum(first)
    with pytest.raises(ValueError) as err:
        reg.register_enum(second)
    assert str(err.value) == (
        f"Morvel does not support using multiple enums with the same name. Enum 'Color' is defined in both {places}. "
        "Please rename one of the enums or avoid using them in the same set of functions."
    )
    assert reg.is_registered(first) and not reg.is_registered(second)


def test_rule_message_wins_over_taken_name():
    reg = EnumRegistry()
    reg.register_enum(me.Color)
    with pytest.raises(ValueError) as err:
        reg.register_enum(other.EmptyColor)
    assert str(err.value) == "Color has no members. Enums must have at least one member."


def test_registration_order_is_kept():
    reg = EnumRegistry()
    for e in (me.Unordered, me.Color, me.TrueAndTwo):
        reg.register_enum(e)
    assert list(reg._registered_enums) == [me.Unordered, me.Color, me.TrueAndTwo]
    assert list(reg._enum_to_qualified_name.values()) == ["Unordered", "Color", "TrueAndTwo"]


def test_each_class_registry_owns_its_own_enum_registry():
    a, b = DataclassRegistry(), DataclassRegistry()
    assert a._enum_registry is a._enum_registry
    assert a._enum_registry is not b._enum_registry
    a._enum_registry.register_enum(me.Color)
    assert not b._enum_registry.is_registered(me.Color)


def test_an_enum_with_a_lone_surrogate_value_is_refused_at_its_class_wherever_a_function_names_it():
    message = "Surrogate.B has non-integer value: \\ud800"
    line = inspect.getsourcelines(me.Surrogate)[1]
    at_class = (f"In class 'Surrogate' ({me.__file__}), line {line}: the class is defined here\n"
                f"  Line {line}: class Surrogate(enum.Enum):")
    # Named by an annotation, or read in a body: the fault is the enum's, as
    # a dataclass's is; a statement that met it follows as a note of its own.
    with pytest.raises(ValueError) as err:
        Program().compile(me.takes_surrogate)
    assert str(err.value) == message
    assert err.value.__notes__[:-1] == [at_class]
    with pytest.raises(ValueError) as err:
        Program().compile(me.reads_surrogate)
    assert str(err.value) == message
    assert err.value.__notes__[:-1] == [at_class, (
        f"In function 'reads_surrogate$Int' ({me.__file__}), line 2: error raised while compiling this statement\n"
        "  Line 1: def reads_surrogate(n: int) -> int:\n  Line 2:     s = Surrogate.A\n  Line 3:     return n")]
