"""Calls into library code: functions of the standard library and of numpy
that are not built-ins."""

import asyncio
import heapq
import importlib.metadata
import math
import os
import statistics
import sys
from pathlib import Path
from math import comb
from statistics import mean as average

import numpy as np
from numpy.typing import NDArray

# A model package that lies where installed packages lie.
sys.path.insert(0, str(Path(__file__).parent / "installed" / "site-packages"))
try:
    import installed_model
finally:
    sys.path.pop(0)


def smallest(xs: list[float]) -> float:
    return heapq.nsmallest(1, xs)[0]


def mean_of(xs: list[float]) -> float:
    return statistics.mean(xs)


def aliased_mean(xs: list[float]) -> float:
    return average(xs)


def joined(n: int) -> int:
    os.path.join("a", "b")
    return n


def timed_out(delay: float) -> int:
    asyncio.timeout(delay)
    return 1


def distributions(n: int) -> int:
    importlib.metadata.packages_distributions()
    return n


def is_scalar(x: float) -> bool:
    return np.isscalar(x)


def error_settings(n: int) -> int:
    np.geterr()
    return n


def pairs(n: int) -> int:
    return math.comb(n, 2)


def pairs_by_name(n: int) -> int:
    return comb(n, 2)


def largest_at(a: NDArray[np.float64]) -> int:
    return np.argmax(a)


def replaced(xs: list[int]) -> int:
    return heapq.heapreplace(xs, 1)


def no_such_name(x: float) -> float:
    return math.nosuch(x)


def no_such_random_name(x: int) -> int:
    return np.random.nosuch(x)


def uses_helper(x: int) -> int:
    return helper(x) + 1


def helper(x: int) -> int:
    return x * 2


def calls_installed_helper(x: int) -> int:
    return installed_model.helper(x)
