"""Model functions compiled against stand-in class registries."""

import enum
from dataclasses import dataclass


class Colour(enum.Enum):
    RED = 1
    GREEN = 2


FAVOURITE = Colour.GREEN


@dataclass
class Point:
    x: int
    y: float


def read_y(p: Point) -> float:
    return p.y


def favourite() -> Colour:
    return FAVOURITE
