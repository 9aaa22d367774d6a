"""Models calling the scalar and aggregate built-ins."""

import math
from typing import Annotated
import math as m
import time
from enum import Enum
from math import sqrt as root

import numpy as np
import numpy.typing as npt

from kestrix.modelling import Const, hash_mix, hash_mix_float, monotonic
from kestrix.interpreter.eq_guard import eq_guard_enter, eq_guard_leave


class Color(Enum):
    RED = 1
    BLUE = 2


# ---- math -------------------------------------------------------------------------------

def sqrt_literal() -> float:
    return math.sqrt(4)


def sqrt_int(n: int) -> float:
    return math.sqrt(n)


def floor_bool(flag: bool) -> int:
    return math.floor(flag)


def isnan_float(x: float) -> bool:
    return math.isnan(x)


def ceil_float(x: float) -> int:
    return math.ceil(x)


def math_aliases(x: float) -> float:
    return m.exp(x) + root(x)


def sqrt_list(xs: list[float]) -> float:
    return math.sqrt(xs)


def sqrt_statement_only() -> float:
    return math.sqrt(time.sleep(0.1))


def sqrt_mapping(d: int) -> float:
    return math.sqrt(**d)


def sqrt_keyword() -> float:
    return math.sqrt(x=2.0)


def sqrt_two(x: float) -> float:
    return math.sqrt(x, 2.0)


def log_of_pair(x: float) -> float:
    return math.log(pair(x))


def pair(x: float) -> tuple[float, float]:
    return x, x


# ---- abs and round ----------------------------------------------------------------------

def abs_bool(flag: bool) -> int:
    return abs(flag)


def abs_int(n: int) -> int:
    return abs(n)


def abs_float(x: float) -> float:
    return abs(x)


def abs_list(xs: list[int]) -> int:
    return abs(xs)


def round_float(x: float) -> int:
    return round(x)


def round_int(n: int) -> int:
    return round(n)


def round_enum(c: Color) -> int:
    return round(c)


def round_two(x: float) -> int:
    return round(x, 2)


def round_ndigits_keyword(x: float) -> int:
    return round(x, ndigits=2)


def abs_statement_only() -> int:
    return abs(time.sleep(0.5))


def abs_value_used_as_float(flag: bool) -> float:
    y: float = abs(flag)
    return y


# ---- min and max ------------------------------------------------------------------------

def min_flags(flags: list[bool]) -> bool:
    return min(flags)


def max_floats(ws: Annotated[list[float], Const()]) -> float:
    return max(ws)


def max_bool_int() -> int:
    return max(True, 2)


def max_float_literal(x: float) -> float:
    return max(x, 0)


def max_float_int(x: float, n: int) -> float:
    return max(x, n)


def min_three(a: int, b: int, c: int) -> int:
    return min(a, b, c)


def min_bools(a: bool, b: bool) -> bool:
    return min(a, b)


def min_none() -> int:
    return min()


def max_key(xs: list[int]) -> int:
    return max(xs, key=abs)


def min_scalar() -> int:
    return min(5)


def min_empty_literal() -> int:
    return min([])


def max_nested(grid: list[list[int]]) -> int:
    return max(grid)


def min_enums(colors: list[Color]) -> int:
    return min(colors)


def max_list_first() -> int:
    return max([1, 2], 3)


def max_list_second() -> int:
    return max(3, [1, 2])


def min_empty_first() -> int:
    return min([], 1)


def min_enum_scalars(c1: Color, c2: Color) -> int:
    return min(c1, c2)


def min_with_none() -> int:
    return min(1, None)


def max_pair_second(x: float) -> float:
    return max(x, pair(x))


def min_statement_only() -> int:
    return min(time.sleep(0.1), 2)


def min_array(a: npt.NDArray[np.float64]) -> float:
    return min(a)


# ---- sum, any, all ----------------------------------------------------------------------

def sum_flags(flags: list[bool]) -> int:
    return sum(flags)


def sum_const_floats(ws: Annotated[list[float], Const()]) -> float:
    return sum(ws)


def sum_start(xs: list[int]) -> int:
    return sum(xs, 0)


def sum_start_keyword(xs: list[int]) -> int:
    return sum(xs, start=0)


def sum_none() -> int:
    return sum()


def sum_empty() -> int:
    return sum([])


def sum_statement_only() -> int:
    return sum(time.sleep(0.1))


def sum_objects(cs: list[Color]) -> int:
    return sum(cs)


def sum_nested(m2: list[list[float]]) -> float:
    return sum(m2)


def any_enums(colors: list[Color]) -> bool:
    return all(colors)


def any_flags(flags: list[bool]) -> bool:
    return any(flags)


def all_floats(ws: list[float]) -> bool:
    return all(ws)


def any_scalar(ok: bool) -> bool:
    return any(ok)


def all_two(xs: list[int], ys: list[int]) -> bool:
    return all(xs, ys)


def any_nones() -> bool:
    return any([None, None])


# ---- utilities --------------------------------------------------------------------------

def mix_bool(h: int, flag: bool) -> int:
    return hash_mix(h, flag)


def mix_float_literal(h: int) -> int:
    return hash_mix_float(h, 3)


def mix_float_int(h: int, n: int) -> int:
    return hash_mix_float(h, n)


def mix_float_value(h: int) -> int:
    return hash_mix(h, 1.5)


def mix_one(h: int) -> int:
    return hash_mix(h)


def clock_twice() -> float:
    return monotonic() + monotonic()


def clock_argument() -> float:
    return monotonic(0)


def guards() -> None:
    eq_guard_enter()
    eq_guard_leave()


def guard_argument(x: float) -> None:
    eq_guard_leave(x)


def guard_keyword() -> None:
    eq_guard_enter(x=1)


def sleep_int() -> None:
    time.sleep(1)


def sleep_none() -> None:
    time.sleep()


def sleep_as_value() -> float:
    x = time.sleep(0.5)
    return x
