from dataclasses import dataclass
from enum import Enum


class Light(Enum):
    RED = 1
    GREEN = 2


@dataclass
class Cell:
    level: int
    weight: float
    light: Light


def scaled(c: Cell, factor: float) -> float:
    return c.weight * factor + c.level


def bump(c: Cell, by: int) -> None:
    c.level += by


def pick(x: int | float) -> float:
    return x * 2.5


def is_green(c: Cell) -> bool:
    return c.light == Light.GREEN
