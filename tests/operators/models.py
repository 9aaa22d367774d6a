"""Morvel model functions exercising the operators."""

from __future__ import annotations

import dataclasses
import enum
from typing import Annotated, Optional

import numpy as np
import numpy.typing as npt

from kestrix.modelling import Const


@dataclasses.dataclass(order=True)
class Point:
    x: int
    y: int


@dataclasses.dataclass
class Rect:
    w: int
    h: int


class Color(enum.Enum):
    RED = 1
    GREEN = 2


class Shape(enum.Enum):
    ROUND = 1
    SQUARE = 2


# ---- arithmetic --------------------------------------------------------------

def add_consts() -> int:
    return 1 + 2


def bool_plus_int(b: bool) -> int:
    return b + 1


def int_plus_bool(b: bool) -> int:
    return 1 + b


def bool_times_bool(b: bool) -> int:
    return b * b


def int_div(n: int) -> float:
    return n / 2


def floor_div_ints() -> int:
    return 7 // 2


def floor_div_float() -> float:
    return 7.0 // 2


def mod_floats(x: float, y: float) -> float:
    return x % y


def int_plus_float(n: int, x: float) -> float:
    return n + x


def float_times_bool(x: float, b: bool) -> float:
    return x * b


def pow_ints(n: int) -> int:
    return n ** 2


def pow_float_negative() -> float:
    return 2.0 ** -1


def pow_float_exponent(n: int) -> float:
    return n ** -1.5


def bad_pow_negative_literal() -> int:
    return 2 ** -1


def bad_pow_negative_literal_var(n: int) -> int:
    return n ** -3


def bad_pow_signed_negative_literal(flag: bool) -> int:
    return flag ** -(+2)


def pow_doubly_negated_literal(n: int) -> int:
    return n ** - -2


def bad_bitor(a: int, b: int) -> int:
    return a | b


def bad_lshift(a: int, b: int) -> int:
    return a << b


def bad_bitxor(a: int, b: int) -> int:
    return a ^ b


def bad_list_minus(xs: list[int], ys: list[int]) -> int:
    return xs - ys


def bad_scalar_plus_list(xs: list[int]) -> int:
    return 1 + xs


def bad_empty_plus_list(xs: list[int]) -> list[int]:
    return [] + xs


def bad_empty_times_count() -> None:
    z = [] * 3


def bad_none_plus_one() -> int:
    return None + 1


def bad_enum_plus(c: Color) -> int:
    return c + 1


def bad_object_times(p: Point) -> int:
    return p * 2


def bad_array_plus(a: npt.NDArray[np.float64]) -> float:
    return a + 1.0


# ---- lists ---------------------------------------------------------------------

def concat(xs: list[int], ys: list[int]) -> list[int]:
    return xs + ys


def concat_const(cs: Annotated[list[int], Const()], xs: list[int]) -> list[int]:
    return cs + xs


def concat_float_literal(fs: list[float]) -> list[float]:
    return fs + [1, 2]


def concat_nested() -> list[list[int]]:
    return [[1]] + [[2]]


def concat_const_nested(cs: Annotated[list[list[int]], Const()], xs: list[list[int]]) -> None:
    ys = xs + cs


def repeat_const_nested(cs: Annotated[list[list[int]], Const()]) -> None:
    ys = cs * 2


def concat_const_arrays(cs: Annotated[list[npt.NDArray[np.float64]], Const()],
                        xs: list[npt.NDArray[np.float64]]) -> None:
    ys = xs + cs


def repeat_const_scalars(cs: Annotated[list[int], Const()]) -> None:
    ys = cs * 2


def repeat_right(xs: list[int]) -> list[int]:
    return xs * 3


def repeat_left(xs: list[int]) -> list[int]:
    return 3 * xs


def repeat_bool(xs: list[int], flag: bool) -> list[int]:
    return xs * flag


def repeat_nested() -> list[list[int]]:
    return [[0] * 3] * 2


def bad_concat_scalar(xs: list[int]) -> list[int]:
    return xs + 1


def bad_concat_empty(xs: list[int]) -> list[int]:
    return xs + []


def bad_concat_float_into_int(xs: list[int]) -> list[int]:
    return xs + [1.5]


def bad_repeat_float(xs: list[int]) -> list[int]:
    return xs * 2.0


def bad_repeat_float_left(xs: list[int]) -> list[int]:
    return 2.0 * xs


def bad_repeat_list(xs: list[int], ys: list[int]) -> list[int]:
    return xs * ys


# ---- unary -----------------------------------------------------------------------

def neg_int(n: int) -> int:
    return -n


def neg_bool(flag: bool) -> int:
    return -flag


def neg_float(x: float) -> float:
    return -x


def neg_literal() -> int:
    return -1


def plus_int(n: int) -> int:
    return +n


def plus_bool(flag: bool) -> int:
    return +flag


def not_int(n: int) -> bool:
    return not n


def not_float(x: float) -> bool:
    return not x


def not_object(p: Point) -> bool:
    return not p


def not_list(xs: list[int]) -> bool:
    return not xs


def bad_neg_list() -> int:
    return -[1, 2]


def bad_plus_object(p: Point) -> int:
    return +p


def bad_neg_enum(c: Color) -> int:
    return -c


def bad_not_enum(c: Color) -> bool:
    return not c


def bad_invert(n: int) -> int:
    return ~n


# ---- comparisons -------------------------------------------------------------------

def lt_int_float(i: int, x: float) -> bool:
    return i < x


def eq_float_const(x: float) -> bool:
    return x == 1


def eq_bool_int(flag: bool) -> bool:
    return flag == 1


def gt_float_bool(x: float, y: bool) -> bool:
    return x > y


def eq_enums(c: Color, d: Color) -> bool:
    return c == d


def eq_lists(xs: list[int], ys: list[float]) -> bool:
    return xs == ys


def ne_objects_two_classes(p: Point, r: Rect) -> bool:
    return p != r


def eq_object_none(p: Optional[Point]) -> bool:
    return p == None  # noqa: E711


def is_none_literal() -> bool:
    return None is None


def is_none_object(p: Optional[Point]) -> bool:
    return p is None


def is_not_none_object(p: Optional[Point]) -> bool:
    return p is not None


def is_none_object_list(ps: list[Point]) -> bool:
    return ps is None


def is_enums(c: Color, d: Color) -> bool:
    return c is d


def is_arrays(a: npt.NDArray[np.float64], b: npt.NDArray[np.float64]) -> bool:
    return a is b


def lt_one_two() -> bool:
    return 1 < 2


def bad_chain(a: int, b: int, c: int) -> bool:
    return a < b < c


def bad_eq_chain(a: int, b: int, c: int) -> bool:
    return a == b == c


def bad_is_true(flag: bool) -> bool:
    return flag is True


def bad_is_none_int(n: int) -> bool:
    return n is None


def bad_is_none_array(a: npt.NDArray[np.float64]) -> bool:
    return a is None


def bad_is_empty_list() -> bool:
    return [] is None


def bad_is_none_int_list(xs: list[int]) -> bool:
    return xs is None


def bad_is_none_enum(c: Color) -> bool:
    return c is None


def bad_eq_enum_int(c: Color) -> bool:
    return c == 3


def bad_eq_enum_other_enum(c: Color, s: Shape) -> bool:
    return c == s


def bad_eq_int_none(n: int) -> bool:
    return n == None  # noqa: E711


def bad_ne_int_object(n: int, p: Point) -> bool:
    return n != p


def bad_eq_int_list(n: int, xs: list[int]) -> bool:
    return n == xs


def bad_eq_list_kinds(xs: list[int], cs: list[Color]) -> bool:
    return xs == cs


def bad_eq_list_levels(xs: list[int], m: list[list[int]]) -> bool:
    return xs == m


def bad_is_enum_object(c: Color, p: Point) -> bool:
    return c is p


def bad_is_list_kinds(ps: list[Point], xs: list[int]) -> bool:
    return ps is xs


def bad_eq_objects(p: Point, q: Point) -> bool:
    return p == q


def bad_ne_nested(m: list[list[int]], k: list[list[int]]) -> bool:
    return m != k


# ---- ordering ------------------------------------------------------------------------

def order_mixed(i: int, f: float, b: bool, n: int) -> bool:
    return b <= n


def order_points(p: Point, q: Point) -> bool:
    return p < q


def order_int_lists(xs: list[int], ys: list[bool]) -> bool:
    return xs < ys


def order_const_list(cs: Annotated[list[int], Const()], xs: list[int]) -> bool:
    return cs >= xs


def order_point_lists(ps: list[Point], qs: list[Point]) -> bool:
    return ps < qs


def bad_order_object_int(p: Point) -> bool:
    return p < 3


def bad_order_int_object(p: Point) -> bool:
    return 3 < p


def bad_order_classes(p: Point, r: Rect) -> bool:
    return p < r


def bad_order_int_none(n: int) -> bool:
    return n < None


def bad_order_none_none() -> bool:
    return None < None


def bad_order_not_orderable(r: Rect, s: Rect) -> bool:
    return r < s


def bad_order_optional(p: Optional[Point], q: Point) -> bool:
    return p < q


def bad_order_list_categories() -> bool:
    return [1] < [1.5]


def bad_order_list_scalar() -> bool:
    return [1] < 2


def bad_order_nested(m1: list[list[int]], m2: list[list[int]]) -> bool:
    return m1 < m2


def bad_order_enum_lists(a: list[Color], b: list[Color]) -> bool:
    return a < b


def bad_order_optional_lists(a: list[Optional[Point]], b: list[Optional[Point]]) -> bool:
    return a < b


def bad_order_empty_list() -> bool:
    return [] < [1]


def bad_order_enums(c1: Color, c2: Color) -> bool:
    return c1 < c2


def bad_order_rect_lists(a: list[Rect], b: list[Rect]) -> bool:
    return a < b


def bad_order_object_list_classes(a: list[Point], b: list[Rect]) -> bool:
    return a < b


# ---- membership ----------------------------------------------------------------------

def in_literal(n: int) -> bool:
    return n in [1, 2, 3]


def not_in_list(n: int, xs: list[int]) -> bool:
    return n not in xs


def in_float_list(n: int, fs: list[float]) -> bool:
    return n in fs


def in_bool_value(b: bool, ns: list[int]) -> bool:
    return b in ns


def in_const_float(fs: list[float]) -> bool:
    return 2 in fs


def in_points(p: Point, ps: list[Point]) -> bool:
    return p in ps


def in_const_list(n: int, cs: Annotated[list[int], Const()]) -> bool:
    return n in cs


def bad_in_float_into_int(f: float, ns: list[int]) -> bool:
    return f in ns


def bad_in_empty(x: int) -> bool:
    return x in []


def bad_in_placeholder(x: int) -> bool:
    return x in [None]


def bad_in_nested(row: list[int], grid: list[list[int]]) -> bool:
    return row in grid


def bad_in_scalar(x: int) -> bool:
    return x in 5


# ---- and / or ----------------------------------------------------------------------------

def and_ints(a: int, b: int) -> int:
    return a and b


def or_bools(a: bool, b: bool, c: bool) -> bool:
    return a or b or c


def or_object_none(x: Point) -> Point:
    return x or None


def two_ands(a: bool, b: bool, c: bool) -> bool:
    x = a and b
    y = b or c
    z = a and c
    return x and y and z


def nested_and(a: bool, b: bool, c: bool) -> bool:
    return a and (b and c)


def and_or_mix(x: bool, y: bool, z: bool) -> bool:
    return x and y or z


def and_int_float() -> float:
    return 1 and 2.5


def and_var_float(n: int) -> float:
    return n and 2.5


def or_flag_int(flag: bool, n: int) -> int:
    return flag or n


def and_optional(opt: Optional[Point], obj: Point) -> Optional[Point]:
    return opt and obj


def and_none_first(obj: Point) -> Optional[Point]:
    return None and obj


def or_none_first(obj: Point) -> Point:
    return None or obj


def or_optional_none(opt: Optional[Point]) -> Optional[Point]:
    return opt or None


def bad_and_enums(e1: Color, e2: Color) -> Color:
    return e1 and e2


def bad_and_flag_enum(flag: bool, e: Color) -> bool:
    return flag and e


def bad_or_nones() -> bool:
    return None or None


def bad_and_empties() -> bool:
    return [] and []


def bad_or_int_object(n: int, obj: Point) -> int:
    return n or obj


# ---- conditional expressions --------------------------------------------------------------

def ifexp_ints(a: int, b: int, c: bool) -> int:
    return a if c else b


def ifexp_const_float(c: bool) -> float:
    return 1 if c else 2.5


def ifexp_var_float(x: int, c: bool) -> float:
    return x if c else 1.5


def ifexp_bool_const(c: bool) -> int:
    return True if c else 5


def ifexp_bools(b1: bool, b2: bool, c: bool) -> bool:
    return b1 if c else b2


def ifexp_flag_int(flag: bool, c: bool) -> int:
    return flag if c else 0


def ifexp_none_object(obj: Point, c: bool) -> Optional[Point]:
    return None if c else obj


def ifexp_empty_list(xs: list[int], c: bool) -> list[int]:
    return [] if c else xs


def ifexp_list_literal(ys: list[float], c: bool) -> list[float]:
    return [1, 2] if c else ys


def ifexp_literal_element_cast(n: int, fs: list[float], c: bool) -> list[float]:
    return [n] if c else fs


def ifexp_const_lists(cs: Annotated[list[int], Const()], ds: Annotated[list[int], Const()], c: bool) -> None:
    zs = cs if c else ds


def ifexp_literal_and_const(cs: Annotated[list[int], Const()], c: bool) -> None:
    zs = [1, 2] if c else cs


def bad_ifexp_const_and_mutable(xs: list[int], cs: Annotated[list[int], Const()], c: bool) -> None:
    zs = xs if c else cs


def ifexp_float_condition(x: float) -> int:
    return 1 if x else 2


def ifexp_constant_condition(x: int, y: int) -> int:
    return x if True else y


def ifexp_nested(a: int, b: int, e: int, c: bool, d: bool) -> int:
    return a if c else (b if d else e)


def bad_ifexp_nones(c: bool) -> Optional[Point]:
    return None if c else None


def bad_ifexp_empties(c: bool) -> list[int]:
    return [] if c else []


def bad_ifexp_int_object(n: int, p: Point, c: bool) -> int:
    return n if c else p


def bad_ifexp_list_kinds(xs: list[int], fs: list[float], c: bool) -> list[float]:
    return xs if c else fs


def bad_ifexp_none_or_array(a: npt.NDArray[np.float64], c: bool) -> None:
    z = None if c else a


def bad_and_none_array(a: npt.NDArray[np.float64]) -> None:
    z = None and a


def bad_ifexp_stale_literal_true(xs: list[int], c: bool) -> list[list[float]]:
    return [xs] if c else [[1.5]]


def bad_ifexp_stale_literal_false(xs: list[int], c: bool) -> list[list[float]]:
    return [[1.5]] if c else [xs]


def bad_ifexp_enum_condition(a: int, b: int, col: Color) -> int:
    return a if col else b


# ---- augmented assignment through the arithmetic emitter ----------------------------------

def aug_add_bool(n: int, flag: bool) -> int:
    total = n
    total += flag
    return total


def aug_bool_plus_int(flag: bool) -> int:
    f = flag
    f += 1
    return f


def bad_aug_pow_negative(n: int) -> int:
    k = n
    k **= -2
    return k


# ---- refusals of generators, arrays and placeholder lists ----------------------------------

def bad_matmult(n: int) -> int:
    return n @ n


def bad_is_none_generator(g: np.random.Generator) -> bool:
    return g is None


def bad_is_generators(g: np.random.Generator, h: np.random.Generator) -> bool:
    return g is not h


def bad_is_generator_int(g: np.random.Generator, n: int) -> bool:
    return g is n


def bad_is_none_array_list(xs: list[npt.NDArray[np.float64]]) -> bool:
    return None is xs


def bad_is_none_placeholder() -> bool:
    return None is not [[]]


def bad_is_list_number_kinds(xs: list[int], cs: list[Color]) -> bool:
    return xs is cs


def bad_order_arrays(a: npt.NDArray[np.float64], b: npt.NDArray[np.float64]) -> bool:
    return a < b


def bad_order_object_none(p: Point) -> bool:
    return p < None


def bad_order_generators(g: np.random.Generator, h: np.random.Generator) -> bool:
    return g <= h


def bad_order_int_list_object_list(xs: list[int], ps: list[Point]) -> bool:
    return xs < ps


def bad_order_array_lists(a: list[npt.NDArray[np.float64]], b: list[npt.NDArray[np.float64]]) -> bool:
    return a > b


def bad_not_placeholder() -> bool:
    return not [None]


def bad_and_placeholder(n: int) -> int:
    return [None] and n


def bad_not_generator(g: np.random.Generator) -> bool:
    return not g


# ---- comparisons that pass the kind rules -------------------------------------------------

def is_objects_two_classes(p: Point, r: Rect) -> bool:
    return p is r


def is_none_left_optional(opt: Optional[Point]) -> bool:
    return None is opt


def is_int_lists(xs: list[int], ys: list[int]) -> bool:
    return xs is ys


def eq_int_and_float_lists(xs: list[int], fs: list[float]) -> bool:
    return xs == fs


def ne_int_and_bool_lists(xs: list[int], bs: list[bool]) -> bool:
    return xs != bs


def is_not_enum_member(c: Color) -> bool:
    return c is not Color.GREEN


def order_bool_and_int_literal_lists() -> bool:
    return [True] < [2]


def not_in_enum_list(c: Color, cs: list[Color]) -> bool:
    return c not in cs
