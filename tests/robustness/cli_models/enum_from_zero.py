"""An enum refused for its values, named by the annotations of two functions
and read in the body of a third."""

from enum import Enum


class Level(Enum):
    LOW = 0
    HIGH = 1


def first(level: Level) -> int:
    return 1


def second(level: Level) -> int:
    return 2


def third(x: int) -> int:
    low = Level.LOW
    return x
