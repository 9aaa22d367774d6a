"""Functions and methods whose signatures are read."""

import typing
from dataclasses import dataclass, field
from enum import Enum
from typing import Annotated, Final, Optional, Union

import numpy as np

from kestrix.modelling import Const, Rank
from kestrix.modelling.generator import Generator as NativeGenerator


class Color(Enum):
    RED = 1
    GREEN = 2


@dataclass
class Point:
    x: float = 0.0
    y: float = 0.0

    def shifted(self, dx: float, dy: float = 0.0) -> "Point":
        return Point(self.x + dx, self.y + dy)

    def norm2(self) -> float:
        return self.x * self.x + self.y * self.y


@dataclass
class Holder:
    p: Point
    tag: int = 0


@dataclass
class Counter:
    n: int
    step: int

    def __init__(self, n: int, step: int = 1):
        self.n = n
        self.step = step

    def bump(self) -> None:
        self.n += self.step


@dataclass
class Track:
    total: float = 0.0
    doubled: float = field(default=0.0)

    def __post_init__(self):
        self.doubled = self.total * 2


@dataclass
class Int:
    v: int = 0


def no_params():
    pass


def scalars(a: int, b: float, c: bool) -> int:
    return a


def defaults(a: int = 3, b: float = 1.5, c: bool = True, d: float = 2, e: int = False, f: float = -0.5,
             g: Optional[Point] = None, h: int = -4) -> None:
    pass


def objects(p: Point, q: Optional[Point], ps: list[Point], c: Color, grid: list[list[float]]) -> Point:
    return p


def arrays(a: np.ndarray[typing.Any, np.dtype[np.float64]],
           b: Annotated[np.ndarray[typing.Any, np.dtype[np.int64]], Rank(2)],
           xs: Annotated[list[float], Const()]) -> float:
    return 0.0


def generators(g: np.random.Generator, k: NativeGenerator) -> float:
    return 0.0


def union_param(x: int | float, n: int) -> float:
    return 1.0


def union_typing(x: Union[int, Point]) -> int:
    return 0


def union_same_token(x: Int | int) -> int:
    return 0


def tuple_return(a: int) -> tuple[int, float]:
    return a, 1.0


def tuple_with_none(a: int) -> tuple[int, None]:
    return a, None


def tuple_only_none(a: int) -> tuple[None]:
    return None


def tuple_empty(a: int) -> tuple[()]:
    return ()


def bare_tuple_alias(a: int) -> typing.Tuple:
    return ()


def returns_none_annotated(a: int) -> None:
    return a


def proc_bare_return(a: int):
    if a:
        return
    return a


def proc_return_none(a: int):
    return None


def returns_value_unannotated(a: int):
    return a + 1


def nested_return_first(a: int):
    def inner():
        return 5

    return None


def unannotated_param(a, b):
    return None


@typing.no_type_check
def hints_switched_off(a: int) -> int:
    return a


def missing_annotation_then_bad_return(a, b: int) -> "Undefined":
    return None


def string_annotations(p: "Point", n: "int") -> "list[Point]":
    return [p]


def bound_name(p: "T") -> None:
    pass


def final_param(x: Final[int]) -> None:
    pass


def union_return(x: int) -> int | float:
    return x


def union_in_tuple(x: int) -> tuple[int | float, int]:
    return x, 1


def unsupported(x: str) -> None:
    pass


def list_default(xs: list[int] = []) -> None:  # noqa: B006
    pass


def computed_default(x: int = len("ab")) -> None:
    pass


def star_args(a: int, *rest: int) -> None:
    pass


def kw_only(a: int, *, b: int = 1) -> None:
    pass


def star_kwargs(a: int, **extra: int) -> None:
    pass


def pos_only(a: int, /, b: int) -> None:
    pass


def locals_model(n: int) -> int:
    a: int = 0
    b: list[list[float]] = []
    c: Optional[Holder] = None
    d: list[Point] = []
    e: Annotated[list[Point], Const()] = []
    f: Color = Color.RED
    g: int | float = 0
    h: Optional[int] = None
    i: Final[int] = 0
    j: "Point" = Point()
    return n


class Plain:
    pass


@dataclass
class Odd:
    v: int = 0

    def receiver_default(self=None) -> None:
        pass

    def annotated_receiver(self: "Odd") -> None:
        pass

    def no_params_method() -> None:  # noqa: N805
        pass
