"""An enum refused for its values, taken by two functions."""

from enum import Enum


class Level(Enum):
    LOW = 0
    HIGH = 1


def first(level: Level) -> int:
    return 1


def second(level: Level) -> int:
    return 2
