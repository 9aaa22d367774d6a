"""Module-level objects for the constant-resolver tests."""

from enum import Enum, IntEnum

from math import pi  # noqa: F401

LIMIT = 3
FLAG = False


class Level(IntEnum):
    LOW = 1
    HIGH = 2


class Shade(Enum):
    DARK = 1
    LIGHT = 2


LOW = Level.LOW


def host_function() -> int:
    return LIMIT
