"""Classes that the hand-built listing programs register in a real class registry, and
Morvel functions that the driver compiles for the end-to-end listings."""

import dataclasses
import enum
from typing import Annotated, Optional

import numpy as np
import numpy.typing as npt

from kestrix.modelling import Const, Rank


class Color(enum.Enum):
    RED = 1
    GREEN = 2


@dataclasses.dataclass
class Point:
    x: float
    y: float


@dataclasses.dataclass
class Holder:
    items: Annotated[list[int], Const()]
    tint: Color


@dataclasses.dataclass
class State:
    level: float


@dataclasses.dataclass
class Spot:
    x: float
    y: float
    tint: Color
    tags: list[int]


def shift(s: Spot, dx: float) -> float:
    s.x = s.x + dx * 2.5
    return s.x


def reset(s: Spot) -> None:
    s.y = 0.0


def is_green(s: Spot) -> bool:
    return s.tint == Color.GREEN


def both_positive(a: int, b: int) -> bool:
    return a > 0 and b > 0


def larger(a: int, b: int) -> int:
    return a if a > b else b


def first_tag(s: Spot) -> int:
    return s.tags[0]


def fresh_tags(s: Spot) -> None:
    s.tags = [1, 2, 3]


def scaled(x: float, k: float = 2.0, n: int = 3, on: bool = True, tiny: float = 1e-05) -> float:
    return x * k


@dataclasses.dataclass
class Link:
    nxt: Optional["Link"]
    weights: list[float]


def guard(n: Link, k: int) -> bool:
    assert k > 0, "k must be positive, it's required"
    n.weights[0] = 1.5
    return not (n.nxt is None)


@dataclasses.dataclass
class Grid:
    cells: Annotated[npt.NDArray[np.float64], Rank(2)]
    owner: Optional[Spot]


def membership(xs: list[int], y: int) -> bool:
    return y in xs or y not in xs


def joined(xs: list[int], ys: list[int]) -> list[int]:
    return xs + ys * 2


def grow(xs: list[int]) -> None:
    xs *= 3
    xs += [4]


def copied(xs: list[int]) -> list[int]:
    return xs[:]


def cell(g: Grid) -> float:
    g.cells[1, 2] = 3.0
    return g.cells[0, 1]


def rows(g: Grid) -> int:
    return g.cells.shape[0]


def owner_or(g: Grid, s: Spot) -> Spot:
    return g.owner or s


def never_none(s: Spot) -> Spot:
    return None or s


def placed(s: Spot, owner: Optional[Spot] = None, far: float = 1e16, flat: float = -0.0, off: bool = False) -> float:
    return s.x
