"""A small inventory model: enums, nested classes, lists, optionals, arrays,
Final fields, const and separate-world classes."""

import dataclasses
import enum
from dataclasses import field
from typing import Annotated, Final, Optional

import numpy as np
import numpy.typing as npt

from kestrix.modelling import Const, Rank, const_dataclass, separate_world_class
from kestrix.modelling.generator import Generator


class Color(enum.Enum):
    RED = 1
    GREEN = 2
    BLUE = 3


class Size(enum.Enum):
    SMALL = 2
    LARGE = 1


@dataclasses.dataclass
class Item:
    sku: int
    price: float = 1.5
    color: Color = Color.GREEN
    fragile: bool = False


@dataclasses.dataclass
class Shelf:
    weights: npt.NDArray[np.float64] = field(compare=False)
    grid: list[list[int]]
    items: list[Item] = field(default_factory=list)
    best: Optional[Item] = None
    spare: "Item | None" = None
    maybe_items: list[Optional[Item]] = field(default_factory=list)


@dataclasses.dataclass
class Store:
    shelves: list[Shelf]
    size: Size
    counts: Annotated[npt.NDArray[np.int64], Rank(2)]
    frozen: Annotated[list[float], Const()]
    rng: Generator
    np_rng: np.random.Generator
    code: Final[int]
    label_count: int = 0


@const_dataclass
@dataclasses.dataclass
class Limits:
    caps: list[int]
    table: npt.NDArray[np.float64]
    unit: "Unit"


@dataclasses.dataclass
class Unit:
    scale: float
    tags: list[int]


@separate_world_class
@dataclasses.dataclass
class Warehouse:
    stock: int
    limits: Limits


@dataclasses.dataclass
class Packet:
    weight: Final[float]
    kind: Final[Color]
    samples: Final[npt.NDArray[np.float64]]
