"""Calls whose nodes the built-in compilers are given directly."""

import time
from typing import Annotated

import numpy as np
import numpy.typing as npt

from kestrix.modelling import Const, Rank, clone, clone_into, monotonic


def sorted_of(xs: list[int]) -> list[int]:
    return sorted(xs)


def clone_array(a: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    return clone(a)


def clone_list(xs: list[int]) -> list[int]:
    return clone(xs)


def no_arguments() -> float:
    return monotonic()


def one_argument() -> float:
    return monotonic(1.5)


def sleep_two(x: float, n: int) -> None:
    time.sleep(x, n)


def sleep_cast(n: int) -> None:
    time.sleep(n)


def sleep_swapped(x: float, n: int) -> None:
    time.sleep(n, x)


def len_of(xs: list[int]) -> int:
    return len(xs)


def clone_into_lists(xs: list[int], ys: list[int]) -> None:
    clone_into(xs, ys)
