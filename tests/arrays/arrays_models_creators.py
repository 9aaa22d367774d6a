"""Model functions that create arrays with numpy's creators."""

from __future__ import annotations

import enum
from dataclasses import dataclass
from typing import Annotated

import numpy
import numpy as np
import numpy.typing as npt

from kestrix.modelling import Const, Rank

F64 = npt.NDArray[np.float64]
F32_2D = Annotated[npt.NDArray[np.float32], Rank(2)]
I64 = npt.NDArray[np.int64]
CONST_F64 = Annotated[npt.NDArray[np.float64], Const()]


class Color(enum.Enum):
    RED = 1
    BLUE = 2


@dataclass
class Point:
    x: float


def unit() -> None:
    pass


def pair(n: int) -> tuple[int, int]:
    return n, n


# ---- zeros, ones, full ---------------------------------------------------------


def zeros_scalar(n: int) -> F64:
    return np.zeros(n)


def ones_tuple_int64(rows: int, cols: int) -> Annotated[I64, Rank(2)]:
    return numpy.ones((rows, cols), dtype=numpy.int64)


def zeros_positional_dtype(n: int) -> npt.NDArray[np.float32]:
    return np.zeros(n, np.float32)


def zeros_keyword_shape() -> Annotated[F64, Rank(2)]:
    return np.zeros(shape=(4, 5))


def zeros_rank3(a: int, b: int, c: int) -> float:
    x = np.zeros((a, b, c), dtype=np.bool_)
    return 1.0


def zeros_one_tuple(n: int) -> F64:
    return np.zeros((n,))


def zeros_bool_names(n: int) -> int:
    a = np.zeros(n, dtype=bool)
    b = np.zeros(n, dtype=np.bool)
    c = np.zeros(n, dtype=np.bool_)
    return 0


def zeros_bare_and_foreign_names(n: int) -> int:
    a = np.zeros(n, dtype=float64)  # noqa: F821 - read by its written name only
    b = np.zeros(n, dtype=foo.float32)  # noqa: F821
    return 0


def full_int(n: int) -> I64:
    return np.full(3, 7)


def full_float_and_bool(n: int) -> int:
    a = np.full(n, 1.5)
    b = np.full(n, True)
    return 0


def full_literal_for_float(n: int) -> F64:
    return np.full(n, 1, dtype=np.float64)


def full_int_variable_for_float(n: int, k: int) -> F64:
    return np.full(n, k, dtype=np.float64)


def full_float32(n: int) -> npt.NDArray[np.float32]:
    return np.full(3, 1.5, dtype=np.float32)


def full_keywords_reversed(n: int, v: float) -> F64:
    return np.full(fill_value=v * 2.0, shape=n + 1)


def full_bool_for_int64(n: int, flag: bool) -> I64:
    return np.full(n, flag, dtype=np.int64)


# ---- like-creators -----------------------------------------------------------------


def zeros_like_2d(x: Annotated[F64, Rank(2)]) -> Annotated[F64, Rank(2)]:
    return np.zeros_like(x)


def ones_like_int64(x: Annotated[F64, Rank(2)]) -> int:
    a = np.ones_like(x, dtype=np.int64)
    b = np.ones_like(x, np.int64)
    return 0


def full_like_literal(x: F64) -> F64:
    return np.full_like(x, 1)


def full_like_other_dtype(y: I64) -> F64:
    return np.full_like(y, 2.5, dtype=np.float64)


def zeros_like_to_float32(y: I64) -> npt.NDArray[np.float32]:
    return np.zeros_like(y, dtype=np.float32)


def like_of_const(c: CONST_F64) -> F64:
    return np.zeros_like(c)


def full_like_keywords_reversed(x: F64, v: float) -> F64:
    return np.full_like(fill_value=v + 1.0, a=x)


# ---- array and asarray ---------------------------------------------------------------


def array_of_ints() -> I64:
    return np.array([1, 2, 3])


def array_nested_floats() -> Annotated[F64, Rank(2)]:
    return np.array([[1.0, 2.0], [3.0, 4.0]])


def array_depth3(xs: list[list[list[float]]]) -> float:
    a = np.array(xs)
    return 0.0


def array_of_bools() -> npt.NDArray[np.bool_]:
    return np.array([True, False])


def array_literal_widened() -> F64:
    return np.array([1, 2, 3], dtype=np.float64)


def array_param_not_retyped(xs: list[int]) -> F64:
    return np.array(xs, dtype=np.float64)


def array_narrowing() -> I64:
    return np.array([1.5, 2.5], dtype=np.int64)


def array_already_float32() -> npt.NDArray[np.float32]:
    return np.array([1.0], dtype=np.float32)


def array_bools_to_int64() -> I64:
    return np.array([True], dtype=np.int64)


def array_copy_of_array(x: F32_2D) -> F32_2D:
    return np.array(x)


def asarray_alias(x: F32_2D) -> F32_2D:
    return np.asarray(x)


def asarray_same_dtype(x: F32_2D) -> F32_2D:
    return np.asarray(x, dtype=np.float32)


def asarray_other_dtype(x: F32_2D) -> Annotated[F64, Rank(2)]:
    return np.asarray(x, dtype=np.float64)


def asarray_of_list() -> I64:
    return np.asarray([1, 2])


def array_of_const(c: CONST_F64) -> F64:
    return np.array(c)


def asarray_of_const_other_dtype(c: CONST_F64) -> npt.NDArray[np.float32]:
    return np.asarray(c, dtype=np.float32)


def array_positional_dtype() -> F64:
    return np.array([1], numpy.float64)


def array_all_keywords() -> F64:
    return np.array(a=[1], dtype=numpy.float64)


# ---- fresh arrays --------------------------------------------------------------------


def fresh_to_const(n: int) -> CONST_F64:
    return np.zeros(n)


def fresh_to_const_variable(n: int) -> float:
    c: CONST_F64 = np.full(n, 2.0)
    return c[0]


def asarray_to_const(x: F64) -> CONST_F64:
    return np.asarray(x)


def array_to_const(xs: list[float]) -> CONST_F64:
    return np.array(xs)


# ---- refusals --------------------------------------------------------------------------


def zeros_multiple_shape(n: int) -> F64:
    return np.zeros(np.float64, shape=3)


def zeros_unknown_keyword(n: int) -> F64:
    return np.zeros(3, dtype=np.float64, order='C')


def zeros_three_positional(n: int) -> F64:
    return np.zeros(2, np.float64, 1)


def zeros_no_shape() -> F64:
    return np.zeros()


def zeros_int32_before_shape() -> F64:
    return np.zeros(n, dtype=numpy.int32)  # noqa: F821 - never compiled


def full_int32_after_shape() -> F64:
    return np.full(n, 1, dtype=numpy.int32)  # noqa: F821


def zeros_np_int32(n: int) -> F64:
    return np.zeros(n, dtype=np.int32)


def zeros_builtin_float(n: int) -> F64:
    return np.zeros(n, dtype=float)


def zeros_builtin_int(n: int) -> F64:
    return np.zeros(n, dtype=int)


def zeros_string_dtype(n: int) -> F64:
    return np.zeros(n, dtype="float64")


def zeros_none_dtype(n: int) -> F64:
    return np.zeros(n, dtype=None)


def zeros_call_dtype(n: int) -> F64:
    return np.zeros(n, dtype=np.dtype("float64"))


def zeros_subscript_dtype(n: int, xs: list[int]) -> F64:
    return np.zeros(n, dtype=xs[0])


def zeros_attribute_of_call(n: int) -> F64:
    return np.zeros(n, dtype=unit().float64)


def zeros_empty_tuple() -> F64:
    return np.zeros(())


def zeros_list_shape() -> F64:
    return np.zeros([2, 3])


def zeros_float_shape() -> F64:
    return np.zeros(2.5)


def zeros_bool_shape() -> F64:
    return np.zeros(True)


def zeros_bool_in_tuple(n: int, flag: bool) -> F64:
    return np.zeros((n, flag))


def zeros_float_second_dim(n: int) -> F64:
    return np.zeros((n, 2.0))


def zeros_procedure_dim(n: int) -> F64:
    return np.zeros((n, unit()))


def zeros_two_valued_shape(n: int) -> F64:
    return np.zeros(pair(n))


def zeros_kwargs(n: int, extra: list[int]) -> F64:
    return np.zeros(n, **extra)


def full_float_for_int64() -> I64:
    return np.full(3, 1.5, dtype=np.int64)


def full_int_for_bool(n: int) -> npt.NDArray[np.bool_]:
    return np.full(n, 1, dtype=np.bool_)


def full_list_fill() -> F64:
    return np.full((2, 2), [1.0])


def full_enum_fill(n: int) -> F64:
    return np.full(n, Color.RED)


def full_object_fill(n: int, p: Point) -> F64:
    return np.full(n, p)


def full_array_fill(n: int, x: F64) -> F64:
    return np.full(n, x)


def full_no_fill() -> F64:
    return np.full(3)


def full_procedure_fill(n: int) -> F64:
    return np.full(n, unit())


def full_two_valued_fill(n: int) -> F64:
    return np.full(n, pair(n))


def full_count(n: int) -> F64:
    return np.full(n, 1.0, np.float64, 4)


def full_unknown_keyword(n: int) -> F64:
    return np.full(n, 1.0, like=None)


def zeros_like_fill_keyword(x: F64) -> F64:
    return np.zeros_like(x, fill_value=1)


def zeros_like_count(x: F64) -> F64:
    return np.zeros_like(x, numpy.float64, 3)


def full_like_count(x: F64) -> F64:
    return np.full_like(x, 1, numpy.float64, 2)


def full_like_no_fill(x: F64) -> F64:
    return np.full_like(x)


def zeros_like_no_a() -> F64:
    return np.zeros_like()


def full_like_float_for_int(y: I64) -> I64:
    return np.full_like(y, 2.5)


def zeros_like_of_list(values: list[float]) -> F64:
    return np.zeros_like(values, dtype=np.float64)


def full_like_bad_dtype_before_fill(x: F64) -> F64:
    return np.full_like(x, v, dtype=numpy.int32)  # noqa: F821 - never compiled


def full_like_unknown_keyword(x: F64) -> F64:
    return np.full_like(x, 1.0, order="C")


def array_of_scalar() -> F64:
    return np.array(5)


def array_of_empty_list() -> F64:
    return np.array([])


def array_of_nones() -> F64:
    return np.array([None])


def array_of_objects(p: Point, q: Point) -> F64:
    return np.array([p, q])


def array_of_enums() -> F64:
    return np.array([Color.RED])


def array_three_positional() -> F64:
    return np.array([1], numpy.float64, 3)


def array_copy_keyword() -> F64:
    return np.array([1], copy=False)


def array_no_a() -> F64:
    return np.array(dtype=numpy.float64)


def array_both_bad() -> F64:
    return np.array(5, dtype=numpy.int32)


def array_bad_dtype() -> F64:
    return np.array([1.0], dtype=numpy.float16)


def asarray_of_const(c: CONST_F64) -> F64:
    return np.asarray(c)


def asarray_of_const_same_dtype(c: CONST_F64) -> F64:
    return np.asarray(c, dtype=np.float64)


def array_procedure_a() -> F64:
    return np.array(unit())


def array_a_twice(xs: list[float]) -> F64:
    return np.array(xs, a=xs)


# ---- dtype spellings read by the entry-point tests ---------------------------------------


def dtype_spellings(n: int) -> int:
    a = np.zeros(n, dtype=numpy.float64)
    b = np.zeros(n, dtype=np.float64)
    c = np.zeros(n, dtype=float64)  # noqa: F821
    d = np.zeros(n, dtype=foo.float64)  # noqa: F821
    e = np.zeros(n, dtype=bool)
    f = np.zeros(n, dtype=np.bool)
    g = np.zeros(n, dtype=np.bool_)
    h = np.zeros(n, dtype=np.int32)
    i = np.zeros(n, dtype="float64")
    j = np.zeros(n, dtype=unit().float64)
    return 0


def fresh_like_to_const(x: F64) -> CONST_F64:
    return np.full_like(x, 2.0)


def fresh_ones_like_to_const(x: F64) -> CONST_F64:
    return np.ones_like(x)


def fresh_ones_to_const(n: int) -> CONST_F64:
    return np.ones(n)


def asarray_of_list_to_const() -> CONST_F64:
    return np.asarray([1.0, 2.0])
