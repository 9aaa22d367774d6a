import typing
from typing import Annotated, Any, Final, List, Optional, Union

import numpy as np
import numpy.typing as npt
import pytest

from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.signature_extraction import (
    _FINAL_MISPLACED_MSG,
    _SUPPORTED_NDARRAY_DTYPES,
    _extract_ndarray_rank_from_annotated_metadata,
    _extract_numpy_ndarray_dtype_name,
    _infer_parameter_type,
    _is_final_annotation,
    _is_kxnative_generator,
    _is_numpy_generator,
    _is_numpy_ndarray_type,
)
from kestrix.modelling import Const, InterpreterImpl, Rank
from kestrix.modelling.generator import Generator

from . import models_annotations as ma

INT = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
FLOAT = dict(INT, eo_runtime_type="Float")
BOOL = dict(INT, eo_runtime_type="Bool")


def obj(name, level=0, none=False):
    return {"eo_runtime_type": "Object", "instance_type": name, "list_level": level, "eo_can_be_none": none}


def arr(dtype, rank=1, **extra):
    return dict(obj("KX!NDArray"), ndarray_dtype=dtype, ndarray_rank=rank, **extra)


@pytest.fixture
def reg():
    r = DataclassRegistry()
    r.add_dataclasses([ma.Pt])
    return r


def infer(tp, reg, **kw):
    return _infer_parameter_type(tp, reg._enum_registry, reg, **kw)


@pytest.mark.parametrize(
    "annotation, expected",
    [
        (int, INT),
        (float, FLOAT),
        (bool, BOOL),
        (np.random.Generator, obj("KX!Generator")),
        (Generator, obj("KX!KXNativeGenerator")),
        (list[int], dict(INT, list_level=1)),
        (List[list[bool]], dict(BOOL, list_level=2)),
        (ma.Pt, obj("Pt")),
        (Optional[ma.Pt], obj("Pt", none=True)),
        (ma.Pt | None, obj("Pt", none=True)),
        (None | ma.Pt, obj("Pt", none=True)),
        (list[Optional[ma.Pt]], obj("Pt", 1, True)),
        (ma.Other, obj("Other")),
        (ma.Mood, {"eo_runtime_type": "Enum", "instance_type": "Mood", "list_level": 0, "eo_can_be_none": False}),
        (Annotated[list[int], Const()], dict(INT, list_level=1, is_const=True)),
        (Annotated[npt.NDArray[np.float64], Rank(2)], arr("float64", 2)),
        (npt.NDArray[np.float32], arr("float32")),
        (npt.NDArray[int], arr("int64")),
        (npt.NDArray[bool], arr("bool_")),
        (np.ndarray[Any, np.dtype[np.float64]], arr("float64")),
        (Annotated[npt.NDArray[np.int64], Const(), Rank(3)], arr("int64", 3, is_const=True)),
        (list[Annotated[npt.NDArray[np.float64], Rank(2)]], dict(arr("float64", 2), list_level=1)),
        (Annotated[int, Rank(2)], INT),
        (Optional[Annotated[ma.Pt, Rank(1)]], obj("Pt", none=True)),
        (Annotated[ma.Pt, ma.Rank(value=2), ma.Rank(n=2)], obj("Pt")),
    ],
)
def test_accepted_annotations(annotation, expected, reg):
    result = infer(annotation, reg)
    assert result == expected
    assert list(result) == list(expected)


def test_unregistered_dataclass_is_named_but_not_registered(reg):
    assert infer(ma.Other, reg) == obj("Other")
    assert not reg.has_class_by_type(ma.Other)
    assert _infer_parameter_type(ma.Other, None, None) == obj("Other")


def test_enums_are_registered_even_inside_lists(reg):
    t = infer(list[ma.Mood], reg)
    assert (t["eo_runtime_type"], t["instance_type"], t["list_level"]) == ("Enum", "Mood", 1)
    assert reg._enum_registry.is_registered(ma.Mood)


def test_union_parameter_and_misplaced_unions(reg):
    u = infer(int | float, reg, allow_union=True)
    assert u == {"eo_runtime_type": "Union", "instance_type": "", "list_level": 0, "eo_can_be_none": False,
                 "eo_union_members": [INT, FLOAT]}
    u = infer(Union[ma.Pt, ma.Other, None], reg, allow_union=True)
    assert u["eo_union_members"] == [obj("Pt"), obj("Other")] and u["eo_can_be_none"] is False
    for kw in ({}, {"allow_union": True, "_top_level": False}):
        with pytest.raises(ValueError) as err:
            infer(int | float, reg, **kw)
        assert str(err.value) == (
            "Union type 'int | float' is only allowed as a top-level function/method parameter (it declares an "
            "overload set dispatched by exact argument type); it is not valid as a return type, list element, or "
            "field type."
        )
    with pytest.raises(ValueError, match=r"^Union type 'int \| float' is only allowed"):
        infer(list[int | float], reg, allow_union=True)
    # typing.Union is printed like the | form, whatever the interpreter's own text.
    with pytest.raises(ValueError) as err:
        infer(list[Union[int, None, ma.Pt, float]], reg, allow_union=True)
    assert str(err.value).startswith(f"Union type 'int | None | {ma.__name__}.Pt | float' is only")


def test_union_members_are_typed_at_the_top_level(reg):
    # Each member may carry its own Const marker; a union is still refused inside a member.
    u = infer(Union[Annotated[list[int], Const()], float], reg, allow_union=True)
    assert u["eo_union_members"] == [dict(INT, list_level=1, is_const=True), FLOAT]
    with pytest.raises(ValueError) as err:
        infer(Optional[Union[int, float]], reg)
    assert str(err.value).startswith("Union type 'int | float | None' is only allowed")


CONST_INNER = (
    "Const() may only be applied to the outermost list or NDArray type, not to an inner element type. For example, "
    "use ConstList[list[int]] (not ConstList[ConstList[int]]) — constness propagates inward automatically at use "
    "sites."
)


@pytest.mark.parametrize(
    "annotation, message",
    [
        (Final[int], _FINAL_MISPLACED_MSG),
        (Final, _FINAL_MISPLACED_MSG),
        (Annotated[Final[int], Rank(1)], _FINAL_MISPLACED_MSG),
        (list[Final[int]], _FINAL_MISPLACED_MSG),
        (Optional[int], "Optional[int] is not supported"),
        (Optional[float], "Optional[float] is not supported"),
        (Optional[bool], "Optional[bool] is not supported"),
        (Optional[np.random.Generator], "Optional[numpy.random.Generator] is not supported"),
        (Optional[Generator], "Optional[kestrix.Generator] is not supported"),
        (Optional[npt.NDArray[np.float64]], "Optional[numpy.ndarray] is not supported"),
        (Optional[list[ma.Pt]], "Optional[list[...]] is not supported"),
        (Optional[ma.Mood], "Optional[Mood] not supported - enums cannot be optional"),
        (Annotated[int, Const()], "Const() annotation is not valid for int (primitives are immutable by value)"),
        (Annotated[float, Const()], "Const() annotation is not valid for float (primitives are immutable by value)"),
        (Annotated[bool, Const()], "Const() annotation is not valid for bool (primitives are immutable by value)"),
        (Annotated[np.random.Generator, Const()], "Const() annotation is not valid for numpy.random.Generator"),
        (Annotated[Generator, Const()], "Const() annotation is not valid for kestrix.Generator"),
        (Annotated[ma.Mood, Const()], "Const() annotation is not valid for enum 'Mood' (enums are immutable by value)"),
        (Annotated[ma.Pt, Const()], "Const() annotation is not valid for object type 'Pt'. Use @const_dataclass to "
                                    "mark the class as const."),
        (list[Annotated[list[int], Const()]], CONST_INNER),
        (Annotated[npt.NDArray[np.float64], Rank(2), Rank(3)], "Conflicting Rank metadata values in Annotated[...]"),
        (Annotated[npt.NDArray[np.float64], ma.Rank(value=0)], "Rank metadata must be >= 1"),
        (Annotated[npt.NDArray[np.float64], ma.Rank(n=2.0)], "Rank metadata must be an integer (e.g., Rank(2))"),
        (Annotated[npt.NDArray[np.float64], ma.Rank()], "Rank metadata must expose integer value via one of: "
                                                        "'rank', 'value', or 'n' attributes (e.g., Rank(2))"),
        (Annotated[npt.NDArray[np.float64], ma.Rank(rank=None, value=2)],
         "Rank metadata must expose integer value via one of: 'rank', 'value', or 'n' attributes (e.g., Rank(2))"),
        (npt.NDArray[np.int32], "Unsupported numpy.ndarray dtype 'int32'. Supported dtypes are: bool_, float32, "
                                "float64, int64."),
        (np.ndarray, "numpy.ndarray type annotation requires explicit dtype (e.g., "
                     "numpy.typing.NDArray[numpy.float64])"),
        (np.ndarray[tuple[int, int], np.dtype[np.float64]], "Tuple/shape-based numpy.ndarray annotations are not "
                                                            "supported. Use Annotated[numpy.typing.NDArray[dtype], "
                                                            "Rank(n)] instead."),
        (np.ndarray[typing.Tuple, np.dtype[np.float64]], "Tuple/shape-based numpy.ndarray annotations are not "
                                                         "supported. Use Annotated[numpy.typing.NDArray[dtype], "
                                                         "Rank(n)] instead."),
        (np.ndarray[Any, np.dtype[Any]], "numpy.ndarray type annotation must include dtype (e.g., "
                                         "numpy.ndarray[tuple[int, ...], numpy.dtype[numpy.float64]] or "
                                         "numpy.typing.NDArray[numpy.float64])"),
        (List, "list[...] requires type argument (e.g., list[int])"),
        (str, "Unsupported parameter type: <class 'str'>"),
        (list, "Unsupported parameter type: <class 'list'>"),
        (Optional[str], "Unsupported parameter type: typing.Optional[str]"),
        (dict[str, int], "Unsupported parameter type: dict[str, int]"),
        (Annotated[Optional[ma.Pt], Rank(1)],
         f"Unsupported parameter type: {Annotated[Optional[ma.Pt], Rank(1)]!r}"),
        (Annotated[ma.Shape, ma.InterpreterImplNoImpl()],
         "InterpreterImpl metadata must name its implementation class in the attribute 'impl'"),
    ],
)
def test_refused_annotations(annotation, message, reg):
    with pytest.raises(ValueError) as err:
        infer(annotation, reg)
    assert str(err.value) == message


def test_refused_enum_passes_the_registry_error(reg):
    with pytest.raises(ValueError, match=r"^Broken has non-consecutive values: \[5\]"):
        infer(ma.Broken, reg)
    assert not reg._enum_registry.is_registered(ma.Broken)


def test_enum_registered_before_a_refused_union_member_stays(reg):
    with pytest.raises(ValueError, match="^Unsupported parameter type"):
        infer(Union[ma.Mood, str], reg, allow_union=True)
    assert reg._enum_registry.is_registered(ma.Mood)


def test_interpreter_impl_registers_the_class_and_types_as_it(reg):
    t = infer(Annotated[ma.Shape, InterpreterImpl(ma.Square)], reg)
    assert t == obj("Square")
    assert reg.has_class_by_type(ma.Square)
    assert reg._enum_registry.is_registered(ma.Mood)


def test_helpers():
    assert _is_final_annotation(Final) and _is_final_annotation(Final[int]) and not _is_final_annotation(int)
    assert _is_numpy_generator(np.random.Generator) and not _is_numpy_generator(Generator)
    assert _is_kxnative_generator(Generator) and not _is_kxnative_generator(np.random.Generator)
    assert _is_numpy_ndarray_type(np.ndarray, None)
    nd = npt.NDArray[np.float64]
    assert _is_numpy_ndarray_type(nd, typing.get_origin(nd))
    assert not _is_numpy_ndarray_type(list[int], list)
    assert _extract_numpy_ndarray_dtype_name((Any, np.dtype[np.float32])) == "float32"
    assert _extract_numpy_ndarray_dtype_name((np.float64, Any)) == "float64"
    assert _extract_ndarray_rank_from_annotated_metadata([Const(), Rank(2), Rank(2)]) == 2
    assert _extract_ndarray_rank_from_annotated_metadata([Const()]) is None
    assert _SUPPORTED_NDARRAY_DTYPES == {"int64", "bool_", "float32", "float64"}


def nested(tp, depth):
    for _ in range(depth):
        tp = list[tp]
    return tp


@pytest.mark.parametrize("depth", [1, 3, 50_000])
def test_list_nesting_of_any_depth(reg, depth):
    assert infer(nested(ma.Pt, depth), reg) == obj("Pt", depth)
    assert infer(nested(Optional[ma.Pt], depth), reg) == obj("Pt", depth, True)
    with pytest.raises(ValueError) as err:
        infer(nested(str, depth), reg)
    assert str(err.value) == "Unsupported parameter type: <class 'str'>"


@pytest.mark.parametrize("depth", [1, 3])
def test_const_marks_only_the_outermost_of_nested_lists(reg, depth):
    assert infer(Annotated[nested(Optional[ma.Pt], depth), Const()], reg) == dict(obj("Pt", depth, True),
                                                                                  is_const=True)
    with pytest.raises(ValueError, match=r"^Const\(\) may only be applied to the outermost"):
        infer(nested(Annotated[list[int], Const()], depth), reg)
