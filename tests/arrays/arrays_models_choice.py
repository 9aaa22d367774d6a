"""Model functions that draw with Generator.choice."""

from __future__ import annotations

import enum
from dataclasses import dataclass
from typing import Annotated, Optional

import numpy as np
import numpy.typing as npt

import kestrix.modelling as kx
from kestrix.modelling import Const, Generator, Rank

NpGen = np.random.Generator


class Action(enum.Enum):
    WAIT = 1
    ORDER = 2


@dataclass
class Item:
    weight: float


def unit() -> None:
    pass


def pair(n: int) -> tuple[int, int]:
    return n, n


def int_range(g: NpGen) -> int:
    return g.choice(5)


def int_range_native(g: Generator) -> int:
    return g.choice(5)


def bool_range(g: NpGen, flag: bool) -> int:
    return g.choice(flag)


def from_ints(g: NpGen, xs: list[int]) -> int:
    return g.choice(xs)


def from_bools(g: NpGen, xs: list[bool]) -> bool:
    return g.choice(xs)


def from_enums(g: NpGen, xs: list[Action]) -> Action:
    return g.choice(xs)


def from_floats(g: NpGen, xs: list[float]) -> float:
    return g.choice(xs)


def from_objects(g: NpGen, xs: list[Item]) -> Item:
    return g.choice(xs)


def from_optional_objects(g: NpGen, xs: list[Optional[Item]]) -> Optional[Item]:
    return g.choice(xs)


def from_const_rows(g: NpGen, rows: Annotated[list[list[int]], Const()]) -> list[int]:
    return g.choice(rows)


def from_float32_array(g: NpGen, a: npt.NDArray[np.float32]) -> float:
    return g.choice(a)


def from_float64_array(g: Generator, a: npt.NDArray[np.float64]) -> float:
    return g.choice(a)


def from_int64_array(g: NpGen, a: npt.NDArray[np.int64]) -> int:
    return g.choice(a)


def weighted_list(g: NpGen, xs: list[float], ws: list[float]) -> float:
    return g.choice(xs, p=ws)


def weighted_by_array(g: NpGen, xs: list[float], ws: npt.NDArray[np.float64]) -> float:
    return g.choice(xs, p=ws)


def weighted_by_float32(g: Generator, xs: list[int], ws: npt.NDArray[np.float32]) -> int:
    return g.choice(xs, p=ws)


def weighted_const(g: NpGen, xs: list[int], ws: Annotated[list[float], Const()]) -> int:
    return g.choice(xs, p=ws)


def a_by_keyword(g: NpGen, xs: list[int]) -> int:
    return g.choice(a=xs)


def keywords_reversed(g: NpGen, xs: list[list[float]], ws: list[list[float]]) -> float:
    return g.choice(p=ws[1], a=xs[0])


def fresh_generator_draw(seed: int) -> int:
    return np.random.default_rng(seed).choice(3)


# ---- refusals --------------------------------------------------------------------


def from_float(g: NpGen) -> int:
    return g.choice(3.5)


def from_enum_scalar(g: NpGen) -> int:
    return g.choice(Action.WAIT)


def from_depth3(g: NpGen, xs: list[list[list[int]]]) -> int:
    return g.choice(xs)


def from_generators(g: NpGen, gs: list[NpGen]) -> int:
    return g.choice(gs)


def from_arrays(g: NpGen, arrs: list[npt.NDArray[np.float64]]) -> int:
    return g.choice(arrs)


def from_empty_list(g: NpGen) -> int:
    return g.choice([])


def from_nones(g: NpGen) -> int:
    return g.choice([None, None])


def from_bool_array(g: NpGen, a: npt.NDArray[np.bool_]) -> int:
    return g.choice(a)


def from_rank2_array(g: NpGen, a: Annotated[npt.NDArray[np.float64], Rank(2)]) -> int:
    return g.choice(a)


def p_of_ints(g: NpGen, xs: list[float]) -> float:
    return g.choice(xs, p=[1, 1])


def p_none(g: NpGen, xs: list[float]) -> float:
    return g.choice(xs, p=None)


def p_int_array(g: NpGen, xs: list[float], ws: npt.NDArray[np.int64]) -> float:
    return g.choice(xs, p=ws)


def p_positional(g: NpGen, xs: list[float], ws: list[float]) -> float:
    return g.choice(xs, ws)


def size_none(g: NpGen, xs: list[float]) -> float:
    return g.choice(xs, size=None)


def replace_true(g: NpGen, xs: list[float]) -> float:
    return g.choice(xs, replace=True)


def axis_zero(g: NpGen, xs: list[float]) -> float:
    return g.choice(xs, axis=0)


def shuffle_false(g: NpGen, xs: list[float]) -> float:
    return g.choice(xs, shuffle=False)


def replace_and_unknown(g: NpGen, xs: list[float]) -> float:
    return g.choice(xs, replace=True, foo=1)


def unknown_sorted(g: NpGen, xs: list[float]) -> float:
    return g.choice(xs, zeta=1, beta=2)


def p_only(g: NpGen, ws: list[float]) -> float:
    return g.choice(p=ws)


def no_argument(g: NpGen) -> float:
    return g.choice()


def a_twice(g: NpGen, xs: list[float]) -> float:
    return g.choice(xs, a=xs)


def a_procedure(g: NpGen) -> int:
    return g.choice(unit())


def a_two_values(g: NpGen) -> int:
    return g.choice(pair(3))


def p_procedure(g: NpGen, xs: list[float]) -> float:
    return g.choice(xs, p=unit())


def kwargs(g: NpGen, xs: list[float], more: list[int]) -> float:
    return g.choice(xs, **more)
