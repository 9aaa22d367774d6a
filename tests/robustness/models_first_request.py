"""A model that imports nothing beyond the standard library: the first
request that meets its classes is the first to need what the front end uses
for them."""

from dataclasses import dataclass
from enum import Enum


class Level(Enum):
    LOW = 1
    HIGH = 2


@dataclass
class Cell:
    value: float
    level: Level


def same_cell(a: Cell, b: Cell) -> bool:
    return a == b


def level_of(c: Cell) -> int:
    return c.level.value


def shifted(x: int) -> int:
    return x + 3
