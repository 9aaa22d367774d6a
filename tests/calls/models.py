"""Morvel models compiled by the call-dispatch tests."""

import heapq
import math
from dataclasses import dataclass
from enum import Enum
from heapq import heappush as push
from typing import Annotated, Optional

import numpy as np
from numpy.typing import NDArray

from kestrix.modelling import Rank, default_rng, implements, sync_worlds

from . import models_other as other


class Color(Enum):
    RED = 1
    GREEN = 2
    BLUE = 3


class Shade(Enum):
    DARK = 1
    LIGHT = 2


@dataclass
class Point:
    x: float
    y: float


@dataclass
class Box:
    label: int


# ---- casts -------------------------------------------------------------------


def cast_int_of_int(n: int) -> int:
    return int(n)


def cast_float_of_float(x: float) -> float:
    return float(x)


def cast_bool_of_bool(b: bool) -> bool:
    return bool(b)


def cast_int_of_true() -> int:
    return int(True)


def cast_float_of_three() -> float:
    return float(3)


def cast_int_of_float_literal() -> int:
    return int(2.5)


def cast_int_keyword() -> int:
    return int(x=3)


def cast_float_no_argument() -> float:
    return float()


def cast_float_two_arguments() -> float:
    return float(1, 2)


def cast_int_of_list(xs: list[int]) -> int:
    return int(xs)


def cast_float_of_object(p: Point) -> float:
    return float(p)


def cast_int_of_enum(c: Color) -> int:
    return int(c)


def cast_bool_of_list(xs: list[int]) -> bool:
    return bool(xs)


def cast_bool_of_optional_object(p: Optional[Point]) -> bool:
    return bool(p)


def cast_bool_of_enum() -> bool:
    return bool(Color.RED)


def cast_bool_of_numpy_generator(rng: np.random.Generator) -> bool:
    return bool(rng)


def cast_bool_of_ndarray(a: Annotated[NDArray[np.float64], Rank(1)]) -> bool:
    return bool(a)


# ---- enum constructors -----------------------------------------------------------


def enum_from_int() -> None:
    Color(2)


def enum_from_bool() -> Color:
    return Color(True)


def enum_out_of_range() -> Color:
    return Color(7)


def enum_twice(n: int) -> Color:
    a = Color(n)
    return Color(1)


def enum_through_module() -> None:
    other.Tone(1)


def enum_from_float() -> Color:
    return Color(1.0)


def enum_from_other_enum(s: Shade) -> Color:
    return Color(s)


def enum_from_list(xs: list[int]) -> Color:
    return Color(xs)


def enum_keyword() -> Color:
    return Color(value=1)


def enum_no_argument() -> Color:
    return Color()


def enum_two_arguments() -> Color:
    return Color(1, 2)


def enum_invalid_class() -> int:
    other.Broken(1)
    return 0


# ---- sync_worlds, print, implements ----------------------------------------------


def sync_once() -> None:
    sync_worlds()


def sync_with_argument() -> None:
    sync_worlds(1)


def sync_with_keyword() -> None:
    sync_worlds(x=1)


def print_plain(x: float, b: Box) -> None:
    a = 2
    print("x", a, x, b.label, f"{x} and {a}", sep=", ")


def print_globals_and_builtins() -> None:
    print(Color.RED, math.pi, len, other)


def print_comprehension(xs: list[int]) -> None:
    print([v for v in xs])


def print_calls_something(x: float) -> None:
    print(cast_float_of_float(x))


def print_keyword_calls_something(x: float) -> None:
    print(x, sep=str(x))


def print_method_call(xs: list[int]) -> None:
    print(xs.count(1))


def print_fstring_call(x: float) -> None:
    print(f"{abs(x)}")


def print_undefined() -> None:
    print(undefined_name)  # noqa: F821


def print_before_assignment() -> None:
    print(later)
    later = 1  # noqa: F841


def print_retired(flag: bool) -> None:
    if flag:
        inner = 1  # noqa: F841
    print(inner)


def implements_as_value(p: Point) -> None:
    x = implements(p, Point)  # noqa: F841


# ---- classification ----------------------------------------------------------------


def unknown_function(x: int) -> int:
    return nosuch(x)  # noqa: F821


def unknown_dotted(x: int) -> int:
    return other.nosuch(x)


def call_of_call() -> int:
    return cast_int_of_true()()


def call_of_subscript(fs: list[int]) -> int:
    return fs[0]()


def host_list(xs: list[int]) -> list[int]:
    return list(xs)


def host_isinstance(p: Point) -> bool:
    return isinstance(p, Point)


def host_range(n: int) -> None:
    r = range(n)  # noqa: F841


def parameter_named_math(math: Box) -> float:
    return math.sqrt(2.0)


def method_on_call_result() -> int:
    return make_box().label_of()


def method_on_subscript(bs: list[Box]) -> int:
    return bs[0].label_of()


def make_box() -> Box:
    return Box(1)


def unregistered_user_function(x: float) -> float:
    return other.twice(x)


def unregistered_dataclass() -> int:
    p = Point(1.0, 2.0)  # noqa: F841
    return 0


def super_call() -> int:
    return super().step()


def numpy_alias_call() -> int:
    a = np.zeros(3)  # noqa: F841
    return 0


def heap_alias_call(h: list[int]) -> None:
    push(h, 3)


def heap_module_call(h: list[int]) -> None:
    heapq.heappush(h, 3)


def math_module_call(x: float) -> float:
    return math.sqrt(x)


def int_through_other_module(x: float) -> int:
    return other.int_of(x)


# ---- calls inside structured control flow ---------------------------------------------


def loop_with_casts(n: int, xs: list[float]) -> float:
    total = 0.0
    for i in range(n):
        total = total + float(i)
        k = int(total)
        if bool(k):
            c = Color(1)  # noqa: F841
    for x in xs:
        total = total + float(int(x))
    return total


def while_with_enum(n: int) -> int:
    i = 0
    while bool(i < n):
        c = Color(2)  # noqa: F841
        i = i + 1
    return i


def print_assignment_expression() -> None:
    print(y := 3)  # noqa: F841


# ---- generator methods through the method-call compiler ------------------------------------


def numpy_draws(rng: np.random.Generator) -> float:
    return rng.random() + rng.uniform(0, 1)


def native_draws(seed: int) -> float:
    rng = default_rng(seed)
    return rng.uniform(low=0.0, high=2.0)
