"""Array annotations written as numpy.ndarray instead of NDArray."""

from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray


@dataclass
class Holder:
    q: np.ndarray


def parameter(q: np.ndarray) -> float:
    return 1.0


def returned(i: int) -> np.ndarray:
    return np.zeros(3)


def list_of_arrays(xs: list[np.ndarray]) -> int:
    return 1


def field(h: Holder) -> int:
    return 1


def local(i: int) -> int:
    a: np.ndarray = np.zeros(3)
    return i


def bare_alias(q: NDArray) -> int:
    return 1
