"""Morvel models for generated equality and hashing."""

from __future__ import annotations

from dataclasses import dataclass, field
from enum import Enum

import numpy as np
from numpy.typing import NDArray

from kestrix.modelling import const_dataclass, deep_hash


class Color(Enum):
    RED = 1
    BLUE = 2


@dataclass
class Point:
    x: int
    y: float


@dataclass
class Empty:
    pass


@dataclass
class Node:
    value: int
    next: Node | None


@dataclass
class Tagged:
    color: Color
    flag: bool
    p: Point
    ps: list[Point]
    grid: list[list[int]]
    opt: Point | None
    skip: NDArray[np.float64] = field(compare=False)


@dataclass
class Money:
    cents: int

    def __eq__(self, other: Money) -> bool:
        return self.cents // 100 == other.cents // 100

    def __hash__(self) -> int:
        return self.cents // 100


@dataclass
class Plain:
    n: int

    def __eq__(self, other: Plain) -> bool:
        return self.n == other.n


@dataclass
class Wallet:
    owner: Point
    money: Money
    coins: list[Money]
    history: list[list[Point | None]]
    weights: list[float]
    cube: list[list[list[bool]]]


@dataclass(eq=False)
class Handle:
    id: int


@dataclass
class OptMoney:
    m: Money | None


@dataclass
class ArrayField:
    n: int
    data: NDArray[np.float64]


@dataclass
class ArrayListField:
    data: list[NDArray[np.float64]]


@dataclass
class GenField:
    rng: np.random.Generator


@dataclass
class EnumGrid:
    cells: list[list[Color]]


@dataclass
class EnumRow:
    cells: list[Color]


@dataclass
class Uses:
    first: ArrayField
    second: GenField


@dataclass
class Leaf:
    n: int


@dataclass
class Mid:
    d: Leaf


@dataclass
class Root:
    b: Mid
    c: Empty


@dataclass
class Deep:
    rows: list[list[list[Leaf]]]
    skip: EnumGrid = field(compare=False)


# ---- comparisons ------------------------------------------------------------------------


def eq_points(a: Point, b: Point) -> bool:
    return a == b


def ne_points(a: Point, b: Point) -> bool:
    return a != b


def eq_opt_points(a: Point | None, b: Point) -> bool:
    return a == b


def eq_tagged(a: Tagged, b: Tagged) -> bool:
    return a == b


def eq_nodes(a: Node, b: Node) -> bool:
    return a == b


def eq_point_lists(a: list[Point], b: list[Point]) -> bool:
    return a == b


def eq_opt_point_lists(a: list[Point | None], b: list[Point | None]) -> bool:
    return a == b


def eq_mixed_point_lists(a: list[Point], b: list[Point | None]) -> bool:
    return a == b


def eq_grids(a: list[list[int]], b: list[list[int]]) -> bool:
    return a == b


def eq_int_float_grids(a: list[list[int]], b: list[list[float]]) -> bool:
    return a == b


def eq_mixed_leaf_grids(a: list[list[Leaf]], b: list[list[Leaf | None]]) -> bool:
    return a == b


def eq_int_lists(a: list[int], b: list[int]) -> bool:
    return a == b


def eq_ints(a: int, b: float) -> bool:
    return a == b


def eq_money(a: Money, b: Money) -> bool:
    return a == b


def eq_wallets(a: Wallet, b: Wallet) -> bool:
    return a != b


def eq_handles(a: Handle, b: Handle) -> bool:
    return a == b


def twice(a: Point, b: Point) -> bool:
    return a == b or a != b


def eq_money_none(a: Money) -> bool:
    return a == None  # noqa: E711


def eq_none_money(a: Money) -> bool:
    return None == a  # noqa: E711


def eq_point_money(a: Point, b: Money) -> bool:
    return a == b


def eq_opt_money(a: Money | None, b: Money) -> bool:
    return a == b


def eq_money_opt(a: Money, b: Money | None) -> bool:
    return a == b


def eq_money_lists(a: list[Money], b: list[Money | None]) -> bool:
    return a == b


def eq_money_grids(a: list[list[Money | None]], b: list[list[Money | None]]) -> bool:
    return a == b


def eq_array_field(a: ArrayField, b: ArrayField) -> bool:
    return a == b


def eq_array_list_field(a: ArrayListField, b: ArrayListField) -> bool:
    return a == b


def eq_uses(a: Uses, b: Uses) -> bool:
    return a == b


def eq_opt_money_holder(a: OptMoney, b: OptMoney) -> bool:
    return a == b


def eq_deep(a: Deep, b: Deep) -> bool:
    return a == b


# ---- membership ---------------------------------------------------------------------------


def point_in(p: Point, ps: list[Point]) -> bool:
    return p in ps


def money_not_in(m: Money, ms: list[Money]) -> bool:
    return m not in ms


def handle_in(h: Handle, hs: list[Handle]) -> bool:
    return h in hs


def color_in(c: Color, cs: list[Color]) -> bool:
    return c in cs


# ---- deep_hash -----------------------------------------------------------------------------


def hash_int(n: int) -> int:
    return deep_hash(n)


def hash_bool(b: bool) -> int:
    return deep_hash(b)


def hash_float(f: float) -> int:
    return deep_hash(f)


def hash_point(p: Point) -> int:
    return deep_hash(p)


def hash_opt_point(p: Point | None) -> int:
    return deep_hash(p)


def hash_points(ps: list[Point]) -> int:
    return deep_hash(ps)


def hash_opt_points(ps: list[Point | None]) -> int:
    return deep_hash(ps)


def hash_floats(fs: list[float]) -> int:
    return deep_hash(fs)


def hash_int_cube(c: list[list[list[int]]]) -> int:
    return deep_hash(c)


def hash_leaf_grid(g: list[list[Leaf | None]]) -> int:
    return deep_hash(g)


def hash_tagged(t: Tagged) -> int:
    return deep_hash(t)


def hash_wallet(w: Wallet) -> int:
    return deep_hash(w)


def hash_node(n: Node) -> int:
    return deep_hash(n)


def hash_money(m: Money) -> int:
    return deep_hash(m)


def hash_twice(p: Point, q: Point) -> int:
    return deep_hash(p) + deep_hash(q)


def hash_opt_money(m: Money | None) -> int:
    return deep_hash(m)


def hash_opt_money_list(ms: list[Money | None]) -> int:
    return deep_hash(ms)


def hash_opt_money_grid(ms: list[list[Money | None]]) -> int:
    return deep_hash(ms)


def hash_plain(p: Plain) -> int:
    return deep_hash(p)


def hash_color(c: Color) -> int:
    return deep_hash(c)


def hash_colors(cs: list[Color]) -> int:
    return deep_hash(cs)


def hash_array(a: NDArray[np.float64]) -> int:
    return deep_hash(a)


def hash_none() -> int:
    return deep_hash(None)


def hash_empty_list() -> int:
    return deep_hash([])


def hash_two(a: int, b: int) -> int:
    return deep_hash(a, b)


def hash_nothing() -> int:
    return deep_hash()


def hash_keyword(a: int) -> int:
    return deep_hash(x=a)


def hash_array_field(a: ArrayField) -> int:
    return deep_hash(a)


def hash_enum_row(a: EnumRow) -> int:
    return deep_hash(a)


def hash_enum_grid(a: EnumGrid) -> int:
    return deep_hash(a)


def hash_gen_field(a: GenField) -> int:
    return deep_hash(a)


@dataclass
class Mixed:
    g: GenField
    p: Point


def eq_mixed(a: Mixed, b: Mixed) -> bool:
    return a == b


def hash_mixed(a: Mixed) -> int:
    return deep_hash(a)


@dataclass
class Sneaky:
    n: int


# A class name that would be code if it were written into generated text unchecked.
Sneaky.__name__ = "Sneaky(a): pass\nimport os\ndef D"


def eq_sneaky(a: Sneaky, b: Sneaky) -> bool:
    return a == b


def hash_sneaky(a: Sneaky) -> int:
    return deep_hash(a)


@dataclass
class Ring:
    n: int
    next: Ring | None

    def __eq__(self, other: Ring) -> bool:
        return self.n == other.n

    def __hash__(self) -> int:
        return self.n


def eq_rings(a: Ring, b: Ring) -> bool:
    return a == b


def hash_ring(a: Ring) -> int:
    return deep_hash(a)


@const_dataclass
@dataclass(frozen=True)
class Frozen:
    xs: list[int]
    points: list[Point]
    grid: list[list[Leaf]]
    p: Point


def eq_frozen(a: Frozen, b: Frozen) -> bool:
    return a == b


def hash_frozen(a: Frozen) -> int:
    return deep_hash(a)
