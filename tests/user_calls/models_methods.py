"""Methods of user dataclasses: plain methods, inherited ones, overload sets on
exact argument types, and the refusals of the method road."""

from __future__ import annotations

from dataclasses import dataclass
from enum import Enum
from typing import Annotated

import numpy as np
from numpy.typing import NDArray

from kestrix.modelling import Const, Rank


class Color(Enum):
    RED = 1
    BLUE = 2


@dataclass
class Point:
    x: int
    y: float = 0.5

    def norm(self) -> float:
        return self.x * self.y

    def scale(self, k: float) -> None:
        self.y = self.y * k

    def moved(self, dx: int = 1, dy: float = 0.0) -> Point:
        return Point(self.x + dx, self.y + dy)

    def add(self, other: Point) -> int:
        return self.x + other.x


@dataclass
class Shape:
    n: int

    def area(self, xs: list[int] | list[float]) -> float:
        return 1.0

    def mix(self, k: int, v: int | float) -> int:
        return k

    def pick(self, v: float | Point) -> int:
        return 0

    def two(self, a: int | float, b: int | float) -> int:
        return 0


@dataclass
class Holder:
    p: Point

    def inner_norm(self) -> float:
        return self.p.norm()


@dataclass
class Base:
    a: int

    def get(self) -> int:
        return self.a

    def twice(self) -> int:
        return self.get() * 2


@dataclass
class Child(Base):
    b: int = 0

    def get(self) -> int:
        return self.b


# ---- calls -----------------------------------------------------------------


def call_norm(p: Point) -> float:
    return p.norm()


def call_scale(p: Point, n: int) -> None:
    p.scale(n)


def call_moved(p: Point) -> Point:
    return p.moved(dy=2.0)


def chained(p: Point) -> float:
    return p.moved().norm()


def through_field(h: Holder) -> float:
    return h.p.norm() + h.inner_norm()


def on_element(ps: list[Point]) -> float:
    return ps[0].norm()


def user_add(p: Point, q: Point) -> int:
    return p.add(q)


def inherited(c: Child) -> int:
    return c.twice()


def overridden(c: Child, b: Base) -> int:
    return c.get() + b.get()


def overloaded_float(s: Shape, ys: list[float]) -> float:
    return s.area(ys)


def overloaded_int(s: Shape, ys: list[int]) -> float:
    return s.area(ys)


def overloaded_mixed(s: Shape) -> int:
    return s.mix(True, 2.5)


def overloaded_object(s: Shape, p: Point) -> int:
    return s.pick(p)


# ---- refusals ----------------------------------------------------------------


def receiver_only_with_argument(p: Point) -> float:
    return p.norm(1)  # error


def receiver_only_with_keyword(p: Point) -> float:
    return p.norm(k=1)  # error


def unknown_method(p: Point) -> int:
    return p.nosuch()  # error


def method_on_int(n: int) -> int:
    return n.bit_length()  # error


def method_on_enum(c: Color) -> int:
    return c.value_of()  # error


def procedure_receiver(p: Point) -> float:
    return p.scale(2.0).norm()  # error


def noneable_receiver(p: Point | None) -> float:
    return p.norm()  # error


def noneable_overloaded(s: Shape | None, ys: list[float]) -> float:
    return s.area(ys)  # error


def noneable_after_assignment(p: Point | None) -> float:
    if p is not None:
        q: Point = p
        return q.norm()
    return 0.0


def method_mapping_argument(p: Point, n: int) -> None:
    d = n
    p.scale(**d)  # error


def ndarray_method(a: Annotated[NDArray[np.float64], Rank(1)]) -> int:
    return a.reshape(2)  # error


def generator_unknown_method(rng: np.random.Generator) -> float:
    return rng.normal()  # error


def generator_random(rng: np.random.Generator) -> float:
    return rng.random()


def list_method(xs: list[Point], p: Point) -> None:
    xs.append(p)


def const_list_to_union(s: Shape, ys: Annotated[list[float], Const()]) -> float:
    return s.area(ys)  # error


def int_to_float_or_object(s: Shape) -> int:
    return s.pick(1)  # error


def bool_to_int_or_float(s: Shape) -> int:
    return s.two(True, 1)  # error


def second_union_unmatched(s: Shape, p: Point) -> int:
    return s.two(1, p)  # error


def none_to_union(s: Shape) -> int:
    return s.pick(None)  # error


def overloaded_keyword(s: Shape, ys: list[float]) -> float:
    return s.area(xs=ys)  # error


def overloaded_count(s: Shape) -> float:
    return s.area()  # error


def overloaded_procedure_argument(s: Shape, p: Point) -> int:
    return s.pick(p.scale(1.0))  # error


@dataclass
class Tally:
    n: int

    def add(self, k: int) -> int:
        return self.n + k

    def invert(self) -> int:
        return -self.n


def own_add(t: Tally) -> int:
    return t.add(1) + t.invert()


def ndarray_sum(a: Annotated[NDArray[np.float64], Rank(1)]) -> float:
    return a.sum()


def generator_choice(rng: np.random.Generator, xs: list[float]) -> float:
    return rng.choice(xs)
