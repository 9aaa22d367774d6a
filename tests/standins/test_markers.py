import dataclasses
import typing

import pytest

from kestrix.modelling import Const, InterpreterImpl, Rank, const_dataclass, separate_world_class


@const_dataclass
@dataclasses.dataclass
class Point:
    x: int
    y: int


@separate_world_class
@dataclasses.dataclass
class World:
    n: int


class Derived(Point):
    pass


@pytest.mark.parametrize("cls, attribute", [(Point, "__kestrx_const__"), (World, "__kestrx_world__")])
def test_decorators_set_the_marker_the_compiler_reads(cls, attribute):
    assert cls.__dict__[attribute] is True
    assert not hasattr(cls, attribute.replace("kestrx", "kestrix"))


def test_markers_are_set_only_by_their_own_decorator():
    assert getattr(Point, "__kestrx_world__", False) is False
    assert getattr(World, "__kestrx_const__", False) is False


def test_a_marker_on_a_base_class_is_read_on_the_subclass():
    assert getattr(Derived, "__kestrx_const__", False) is True


@pytest.mark.parametrize("decorator, attribute", [(const_dataclass, "__kestrx_const__"),
                                                  (separate_world_class, "__kestrx_world__")])
def test_a_plain_class_is_made_a_dataclass(decorator, attribute):
    @decorator
    class Plain:
        a: int
        b: float = 1.5

    assert dataclasses.is_dataclass(Plain)
    assert [f.name for f in dataclasses.fields(Plain)] == ["a", "b"]
    assert Plain(3).b == 1.5
    assert getattr(Plain, attribute) is True


def test_decorating_an_existing_dataclass_keeps_its_options():
    @const_dataclass
    @dataclasses.dataclass(frozen=True, order=True)
    class Frozen:
        a: int

    assert Frozen(1) < Frozen(2)
    with pytest.raises(dataclasses.FrozenInstanceError):
        Frozen(1).a = 2


def test_decorators_refuse_a_non_class():
    with pytest.raises(TypeError, match="expected a class"):
        const_dataclass(42)


def test_annotation_markers_carry_what_the_compiler_reads():
    hint = typing.Annotated[list[float], Rank(2), Const(), InterpreterImpl(Point)]
    rank, const, impl = typing.get_args(hint)[1:]
    assert [type(m).__name__ for m in (rank, const, impl)] == ["Rank", "Const", "InterpreterImpl"]
    assert rank.rank == 2
    assert impl.impl is Point


@pytest.mark.parametrize("bad, message", [
    (0, "Rank metadata must be >= 1"),
    (-1, "Rank metadata must be >= 1"),
    (2.5, "Rank metadata must be an integer (e.g., Rank(2))"),
])
def test_rank_values_are_judged_by_the_compiler(bad, message):
    import numpy as np
    import numpy.typing as npt

    from kestrix.interpreter.dataclass_registry import DataclassRegistry
    from kestrix.interpreter.signature_extraction import _infer_parameter_type

    registry = DataclassRegistry()
    hint = typing.Annotated[npt.NDArray[np.float64], Rank(bad)]
    with pytest.raises(ValueError) as err:
        _infer_parameter_type(hint, enum_registry=registry._enum_registry,
                              dataclass_registry=registry)
    assert message in str(err.value)
