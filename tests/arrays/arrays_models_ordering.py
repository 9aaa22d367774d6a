"""Orderings of arrays, which are refused, beside the loops over their items
that the refusal's note suggests."""

from typing import Annotated

import numpy as np
from numpy.typing import NDArray

from kestrix.modelling import Rank


def all_positive(a: NDArray[np.float64]) -> bool:
    return np.all(a > 0.0)


def all_positive_remedy(a: NDArray[np.float64]) -> bool:
    ok = True
    for i in range(len(a)):
        ok = ok and a[i] > 0.0
    return ok


def any_not_positive(a: NDArray[np.int64]) -> bool:
    return np.any(0 >= a)


def any_not_positive_remedy(a: NDArray[np.int64]) -> bool:
    ok = True
    for i in range(len(a)):
        ok = ok and 0 >= a[i]
    return ok


def below(a: NDArray[np.float64], b: NDArray[np.float64]) -> bool:
    return np.all(a < b)


def below_remedy(a: NDArray[np.float64], b: NDArray[np.float64]) -> bool:
    ok = True
    for i in range(len(a)):
        ok = ok and a[i] < b[i]
    return ok


def at_least_list(a: NDArray[np.float64], xs: list[float]) -> bool:
    return np.all(a >= xs)


def at_least_list_remedy(a: NDArray[np.float64], xs: list[float]) -> bool:
    ok = True
    for i in range(len(a)):
        ok = ok and a[i] >= xs[i]
    return ok


def grid_positive(g: Annotated[NDArray[np.float64], Rank(2)]) -> bool:
    return np.all(g > 0.0)


def grid_positive_remedy(g: Annotated[NDArray[np.float64], Rank(2)]) -> bool:
    ok = True
    for i in range(g.shape[0]):
        for j in range(g.shape[1]):
            ok = ok and g[i, j] > 0.0
    return ok


def grid_below_row(g: Annotated[NDArray[np.float64], Rank(2)], row: NDArray[np.float64]) -> bool:
    return np.all(row > g)


def grid_below_row_remedy(g: Annotated[NDArray[np.float64], Rank(2)], row: NDArray[np.float64]) -> bool:
    ok = True
    for i in range(g.shape[0]):
        for j in range(g.shape[1]):
            ok = ok and row[j] > g[i, j]
    return ok


def indexed_by_i(a: NDArray[np.float64], i: float) -> bool:
    return np.all(a > i)


def indexed_by_i_remedy(a: NDArray[np.float64], i: float) -> bool:
    ok = True
    for j in range(len(a)):
        ok = ok and a[j] > i
    return ok
