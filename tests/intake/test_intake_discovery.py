import types
import typing

import pytest

from intake_models import discovery as m
from kestrix.interpreter.dataclass_discovery import _UNION_ORIGINS, _is_enum_type, collect_dataclasses_from_function


@pytest.mark.parametrize(
    "func, expected",
    [
        (m.none, []),
        (m.unannotated, [m.P]),
        (m.repeats, [m.P, m.P, m.P]),
        (m.return_last, [m.P]),
        (m.optional_forms, [m.P, m.P, m.P, m.P]),
        (m.nested_lists, [m.P, m.P, m.Q]),
        (m.open_tuple, [m.P]),
        (m.annotated, [m.P, m.Q]),
        (m.ignored_forms, []),
    ],
)
def test_collected_classes(func, expected):
    assert collect_dataclasses_from_function(func) == expected


def test_return_annotation_is_walked_last():
    def f(a: m.Q) -> m.P:
        return m.P()

    f.__annotations__ = {"return": m.P, "a": m.Q}
    assert collect_dataclasses_from_function(f) == [m.Q, m.P]


@pytest.mark.parametrize(
    "func, where, name",
    [
        (m.plain_param, "parameter 'x'", "NotData"),
        (m.plain_return, "return type", "NotData"),
        (m.plain_in_list, "parameter 'x'", "NotData"),
        (m.bare_list, "parameter 'x'", "list"),
        (m.any_param, "parameter 'x'", "Any"),
        (m.numpy_scalar, "parameter 'x'", "float64"),
        (m.described_param, "parameter 'x'", "Described"),
    ],
)
def test_refused_classes(func, where, name):
    with pytest.raises(ValueError) as info:
        collect_dataclasses_from_function(func)
    assert str(info.value) == (f"Function '{func.__name__}' {where} uses type '{name}' which is not a dataclass "
                               "or supported primitive type. All custom types must be dataclasses.")


def test_func_name_overrides_the_name_in_messages():
    with pytest.raises(ValueError, match=r"^Function 'Alias\.m' parameter 'x' uses type 'NotData'"):
        collect_dataclasses_from_function(m.plain_param, "Alias.m")


@pytest.mark.parametrize("bindings", [{"T": m.P}])
def test_type_bindings_supply_names(bindings):
    assert collect_dataclasses_from_function(m.bound, type_bindings=bindings) == [m.P]


@pytest.mark.parametrize("bindings", [None, {}])
def test_unresolvable_hint(bindings):
    with pytest.raises(ValueError) as info:
        collect_dataclasses_from_function(m.bound, type_bindings=bindings)
    assert str(info.value) == "Cannot resolve type hints for function 'bound': name 'T' is not defined"
    assert isinstance(info.value.__cause__, NameError)


def test_broken_string_annotation():
    with pytest.raises(ValueError, match=r"^Cannot resolve type hints for function 'broken': "):
        collect_dataclasses_from_function(m.broken)


def test_object_without_name():
    with pytest.raises(TypeError, match="^Expected a function defined with 'def', got an object of type 'object'$"):
        collect_dataclasses_from_function(object())


@pytest.mark.parametrize("obj, expected", [(m.Mode, True), (m.P, False), (m.Mode.A, False), (int, False)])
def test_is_enum_type(obj, expected):
    assert _is_enum_type(obj) is expected


def test_union_origins():
    assert _UNION_ORIGINS == (types.UnionType, typing.Union)
