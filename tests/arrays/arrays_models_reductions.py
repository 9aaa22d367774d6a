"""Model functions that reduce whole arrays."""

from __future__ import annotations

from typing import Annotated

import numpy as np
import numpy.typing as npt

from kestrix.modelling import Const, Rank

F64_2D = Annotated[npt.NDArray[np.float64], Rank(2)]
F32 = npt.NDArray[np.float32]
I64 = npt.NDArray[np.int64]
B = npt.NDArray[np.bool_]


def total(x: F64_2D) -> float:
    return np.sum(x)


def total_method(x: F64_2D) -> float:
    return x.sum()


def bool_sum_and_max(b: B) -> int:
    n = np.sum(b)
    m = np.max(b)
    return n


def int_mean_and_sum(i: I64) -> float:
    s = np.sum(i)
    return np.mean(i)


def float32_sum(f: F32) -> float:
    return np.sum(f)


def counts_and_flags(x: F64_2D) -> bool:
    c = np.count_nonzero(x)
    a = np.any(x)
    return np.all(x)


def aliases(x: I64) -> int:
    lo = np.amin(x)
    hi = np.amax(x)
    return np.min(x) + np.max(x) + lo + hi


def every_method(b: B) -> bool:
    s = b.sum()
    m = b.mean()
    lo = b.min()
    hi = b.max()
    a = b.any()
    return b.all()


def keyword_a(x: I64) -> int:
    return np.sum(a=x)


def const_array(c: Annotated[I64, Const()]) -> float:
    return np.mean(c) + c.sum()


def reduce_a_fresh_array(n: int) -> float:
    return np.zeros((n, n)).sum()


# ---- refusals --------------------------------------------------------------------


def axis_keyword(x: I64) -> int:
    return np.sum(x, axis=0)


def two_positional(x: I64) -> int:
    return np.sum(x, 0)


def no_argument() -> int:
    return np.sum()


def a_twice(x: I64) -> int:
    return np.sum(x, a=x)


def list_argument() -> float:
    return np.sum([1.0, 2.0])


def scalar_argument(k: int) -> int:
    return np.max(k)


def amin_of_list(xs: list[int]) -> int:
    return np.amin(xs)


def method_with_axis(x: I64) -> int:
    return x.sum(axis=0)


def method_with_positional(x: I64) -> int:
    return x.sum(0)


def count_nonzero_method(x: I64) -> int:
    return x.count_nonzero()


def amin_method(x: I64) -> int:
    return x.amin()


def copy_method(x: I64) -> int:
    return x.copy()


def kwargs_reduction(x: I64, more: list[int]) -> int:
    return np.sum(x, **more)
