"""Morvel models compiled by the expression-core tests."""

import math
from dataclasses import dataclass
from enum import Enum
from math import pi
from typing import Annotated, Optional

import numpy as np
from numpy.typing import NDArray

import expr_models_extra as extra
from kestrix.modelling import Rank, const_dataclass

N = 10
RATE = 0.5
DEBUG = True
HUGE = 2**70
NAME = "abc"
NOTHING = None
PAIR = (1, 2)


class FloatSub(float):
    pass


SUBFLOAT = FloatSub(1.5)


class Color(Enum):
    RED = 1
    GREEN = 2


CURRENT = Color.GREEN


class Config:
    SIZE = 4


@dataclass
class Point:
    x: int
    y: float


@dataclass
class Base:
    a: int


@dataclass
class Child(Base):
    b: int


@dataclass
class Node:
    value: int
    shape: list[int]
    grid: Annotated[NDArray[np.float64], Rank(2)]


@dataclass
class Bag:
    items: list[int]

    def __getitem__(self, i: int) -> int:
        return self.items[i]


@const_dataclass
@dataclass
class Table:
    rows: list[list[int]]
    flat: list[int]
    arrays: list[Annotated[NDArray[np.float64], Rank(2)]]
    grid: Annotated[NDArray[np.float64], Rank(2)]


# ---- literals -------------------------------------------------------------


def lit_none() -> None:
    None


def lit_bool() -> bool:
    return True


def lit_false_and_zero() -> int:
    a = False
    b = 0
    return b


def lit_int() -> int:
    return 7


def lit_float() -> float:
    return 2.5


def lit_float_twice() -> float:
    a = 2.5
    b = 2.5
    return b


def lit_true_and_one() -> int:
    a = True
    b = 1
    return b


def lit_string() -> int:
    return "abc"


def lit_bytes() -> int:
    s = b"abc"
    return 0


def lit_complex() -> int:
    s = 1j
    return 0


def lit_ellipsis() -> int:
    s = ...
    return 0


def lit_huge() -> int:
    return 100000000000000000000000000000


def lit_max_int() -> int:
    return 9223372036854775807


def lit_inf() -> float:
    return 1e999


# ---- list literals --------------------------------------------------------


def list_empty() -> None:
    []


def list_of_nones() -> None:
    [None, None]


def list_of_empties() -> None:
    [[], []]


def list_of_none_lists() -> None:
    [[None], [None]]


def list_ints() -> list[int]:
    return [1, 2]


def list_widen(n: int) -> list[float]:
    return [n, 2.5]


def list_nested(xs: list[int]) -> list[list[int]]:
    return [[1], xs]


def list_nested_fresh() -> list[list[int]]:
    return [[1], []]


def list_mixed_none() -> int:
    xs = [1, None]
    return 0


def list_incompatible(p: Point) -> int:
    xs = [1, p]
    return 0


def list_starred(xs: list[int]) -> list[int]:
    return [*xs]


# ---- names ----------------------------------------------------------------


def name_param(n: int) -> int:
    return n


def name_variable() -> int:
    x = 1
    y = x
    return x


def name_shadow_param(N: int) -> int:
    return N


def name_module_constants() -> float:
    a = N
    b = DEBUG
    c = RATE
    return c


def name_enum_member_alias() -> Color:
    return CURRENT


def name_builtin_constant() -> bool:
    return __debug__


def name_imported_constant() -> float:
    return pi


def name_undefined() -> int:
    return y


def name_read_before_assignment() -> int:
    z = w
    w = 1
    return z


def name_bound_later_shadows_constant() -> int:
    a = N
    N = 3
    return a


def name_bound_by_for_shadows_constant(xs: list[int]) -> int:
    a = N
    for N in xs:
        pass
    return a


def name_bound_by_augassign_shadows_constant() -> int:
    a = N
    N += 1
    return a


def name_retired(flag: bool) -> int:
    if flag:
        t = 1
    return t


def name_retired_shadows_constant(flag: bool) -> int:
    if flag:
        N = 1
    return N


def name_to_string_constant() -> int:
    return NAME


def name_to_none_constant() -> int:
    return NOTHING


def name_to_tuple_constant() -> int:
    return PAIR


def name_to_function() -> int:
    return name_param


def name_to_float_subclass() -> float:
    return SUBFLOAT


def name_huge_constant() -> int:
    return HUGE


# ---- dotted constants and field reads ------------------------------------


def dotted_math_pi() -> float:
    return math.pi


def dotted_enum_member() -> Color:
    return Color.RED


def dotted_enum_member_value() -> int:
    return Color.RED.value


def dotted_through_module() -> int:
    return extra.Shade.LIGHT.value


def dotted_enum_through_module() -> extra.Shade:
    return extra.Shade.DARK


def dotted_class_attribute() -> int:
    return Config.SIZE


def dotted_enum_name() -> int:
    return Color.RED.name


def dotted_rooted_in_local(flag: bool) -> float:
    a = math.pi
    math = Point(1, 2.0)
    return a


def field_read(p: Point) -> int:
    return p.x


def field_second(p: Point) -> float:
    return p.y


def field_inherited(c: Child) -> int:
    return c.b


def field_noneable(p: Optional[Point]) -> int:
    return p.x


def field_const_class(t: Table) -> int:
    rows = t.rows
    return 0


def field_local_shadows_module(math: Point) -> int:
    return math.x


def field_enum_value(c: Color) -> int:
    return c.value


def field_enum_name(c: Color) -> int:
    return c.name


def field_bare_shape(a: Annotated[NDArray[np.float64], Rank(2)]) -> int:
    s = a.shape
    return 0


def field_ndarray_size(a: Annotated[NDArray[np.float64], Rank(2)]) -> int:
    return a.size


def field_on_list(xs: list[Point]) -> int:
    return xs.x


def field_on_float(f: float) -> int:
    return f.x


def field_on_none() -> int:
    return None.x


def field_method_name(p: Point) -> int:
    return p.move


def field_unknown(p: Point) -> int:
    return p.z


def field_user_value_and_shape(n: Node) -> int:
    a = n.value
    b = n.shape
    return a


def field_nested(t: Table) -> int:
    return t.grid.shape[0]


# ---- subscripts -----------------------------------------------------------


def sub_list(xs: list[int], i: int) -> int:
    return xs[i]


def sub_negative(xs: list[int]) -> int:
    return xs[-1]


def sub_nested(xs: list[list[int]], i: int, j: int) -> int:
    return xs[i][j]


def sub_bool_index(xs: list[int]) -> int:
    return xs[True]


def sub_float_index(xs: list[int]) -> int:
    return xs[1.0]


def sub_tuple_index(xs: list[int], i: int, j: int) -> int:
    return xs[i, j]


def sub_copy(xs: list[int]) -> list[int]:
    return xs[:]


def sub_copy_double_colon(xs: list[int]) -> list[int]:
    return xs[::]


def sub_partial(xs: list[int]) -> list[int]:
    return xs[1:]


def sub_step(xs: list[int]) -> list[int]:
    return xs[::2]


def sub_non_list(n: int) -> int:
    return n[0]


def sub_empty_literal() -> int:
    return [][0]


def sub_none_literal() -> int:
    return [None][0]


def sub_literal() -> int:
    return [1, 2, 3][0]


def sub_not_subscriptable(p: Point) -> int:
    return p[0]


def sub_user_getitem(b: Bag) -> int:
    return b[0]


def sub_const_rows(t: Table, i: int) -> int:
    r = t.rows[i]
    return 0


def sub_const_flat(t: Table, i: int) -> int:
    return t.flat[i]


def sub_const_arrays(t: Table, i: int) -> int:
    a = t.arrays[i]
    return 0


def sub_const_copy(t: Table) -> int:
    rows = t.rows[:]
    flat = t.flat[:]
    return 0


def arr_row(a: Annotated[NDArray[np.float64], Rank(2)], i: int) -> int:
    r = a[i]
    return 0


def arr_elem(a: Annotated[NDArray[np.float64], Rank(2)], i: int, j: int) -> float:
    return a[i, j]


def arr_chain(a: Annotated[NDArray[np.float64], Rank(2)], i: int, j: int) -> float:
    return a[i][j]


def arr_const_row(t: Table, i: int) -> int:
    r = t.grid[i]
    return 0


def arr_too_many(a: Annotated[NDArray[np.float64], Rank(2)], i: int) -> float:
    return a[i, i, i]


def arr_empty_tuple(a: Annotated[NDArray[np.int64], Rank(2)]) -> int:
    b = a[()]
    return 0


def arr_slice(a: Annotated[NDArray[np.float64], Rank(2)]) -> int:
    b = a[0:2]
    return 0


def arr_bool_index(a: NDArray[np.float64]) -> float:
    return a[True]


def arr_mixed_slice(a: Annotated[NDArray[np.float64], Rank(2)]) -> int:
    b = a[0, 1:2]
    return 0


# ---- shape reads ----------------------------------------------------------


def shape_read(a: Annotated[NDArray[np.float64], Rank(2)]) -> int:
    return a.shape[0]


def shape_negative(a: Annotated[NDArray[np.float64], Rank(2)]) -> int:
    return a.shape[-1]


def shape_out_of_rank(a: Annotated[NDArray[np.float64], Rank(2)]) -> int:
    return a.shape[5]


def shape_bool(a: Annotated[NDArray[np.float64], Rank(2)]) -> int:
    return a.shape[True]


def shape_float(a: Annotated[NDArray[np.float64], Rank(2)]) -> int:
    return a.shape[1.0]


def shape_slice(a: Annotated[NDArray[np.float64], Rank(2)]) -> int:
    return a.shape[0:1]


def shape_tuple(a: Annotated[NDArray[np.float64], Rank(2)]) -> int:
    return a.shape[0, 1]


def shape_field_of_object(n: Node) -> int:
    return n.grid.shape[1]


def shape_user_field(n: Node) -> int:
    return n.shape[0]


def shape_of_element(xs: list[Annotated[NDArray[np.float64], Rank(2)]], i: int) -> int:
    return xs[i].shape[0]


# ---- refusals of the dispatcher -------------------------------------------


def refuse_dict() -> int:
    x = {1: 2}
    return 0


def refuse_dict_comp(xs: list[int]) -> int:
    x = {k: 0 for k in xs}
    return 0


def refuse_tuple(a: int, b: int) -> int:
    x = (a, b)
    return 0


def refuse_set() -> int:
    x = {1, 2}
    return 0


def refuse_set_comp(xs: list[int]) -> int:
    x = {a for a in xs}
    return 0


def refuse_list_comp(xs: list[int]) -> list[int]:
    return [i for i in xs]


def refuse_generator(xs: list[int]) -> int:
    x = (i for i in xs)
    return 0


def refuse_lambda() -> int:
    f = lambda: 0
    return 0


def refuse_fstring(n: int) -> int:
    s = f"{n}"
    return 0


def refuse_walrus() -> int:
    x = (n := 1)
    return x


def refuse_tuple_deep(a: int, b: int, c: int) -> int:
    y = (a +
         (b, c))
    return 0


def refuse_call(n: int) -> int:
    return abs(n)


def refuse_method_call(xs: list[int]) -> int:
    return xs.count(1)


def list_fresh_to_float() -> list[float]:
    return [1, 2]


def list_nested_fresh_to_float() -> list[list[float]]:
    return [[1], [2]]


def list_of_const_lists(t: Table) -> int:
    x = [t.flat, t.flat]
    return 0


def list_array_and_none(a: Annotated[NDArray[np.float64], Rank(2)]) -> int:
    xs = [a, None]
    return 0


def refuse_yield() -> int:
    x = yield
    return 0


def refuse_yield_from(xs: list[int]) -> int:
    x = yield from xs
    return 0


def sub_noneable_not_subscriptable(p: Optional[Point]) -> int:
    return p[0]


def shape_full_slice(a: Annotated[NDArray[np.float64], Rank(2)]) -> int:
    return a.shape[:]


def arr_float_index(a: Annotated[NDArray[np.float64], Rank(2)]) -> float:
    return a[0, 1.5]
