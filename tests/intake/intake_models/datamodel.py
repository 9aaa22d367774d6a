"""Classes and enums handed to the backend's data model."""

import typing
from dataclasses import dataclass, field
from enum import Enum
from typing import Annotated, Final

import numpy as np

from kestrix.modelling import Const, Rank, const_dataclass, separate_world_class


class Beta(Enum):
    ONE = 1
    TWO = 2


class Alpha(Enum):
    X = 1
    Y = 2
    Z = 3


@const_dataclass
@dataclass
class Params:
    rate: float = 0.5


@dataclass
class Item:
    w: int = 0


@dataclass
class Fields:
    grid: Annotated[np.ndarray[typing.Any, np.dtype[np.float64]], Rank(2)]
    line: np.ndarray[typing.Any, np.dtype[np.int64]]
    gen: np.random.Generator
    items: list[Item]
    beta: Beta
    xs: list[float]
    flag: bool


@dataclass
class Empty:
    pass


@dataclass
class WithFinal:
    a: Final[int]
    b: list[int] = field(default_factory=list)


@dataclass
class Bundle:
    a: Final[int]
    b: Final[float]


@dataclass(order=True)
class ByInt:
    k: int = 0
    note: float = field(default=0.0, compare=False)


@dataclass(order=True)
class ByFloat:
    v: float = 0.0


@separate_world_class
@dataclass
class World:
    params: Params
    arr: Annotated[np.ndarray[typing.Any, np.dtype[np.float64]], Const()]
    n: int = 0
