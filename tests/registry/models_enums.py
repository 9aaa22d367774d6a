"""Enums that pass and break the language's enum rules."""

import enum


class Color(enum.Enum):
    RED = 1
    GREEN = 2
    BLUE = 3


class Palette:
    """Holds an enum named like the module's own Color."""

    class Color(enum.Enum):
        CYAN = 1
        MAGENTA = 2


class Unordered(enum.Enum):
    C = 3
    A = 1
    B = 2


class Level(enum.IntEnum):
    LOW = 1


class NotAnEnum:
    pass


class Empty(enum.Enum):
    pass


class ZeroBased(enum.Enum):
    A = 0
    B = 1
    C = 2


class Gap(enum.Enum):
    A = 1
    B = 2
    C = 4


class Named(enum.Enum):
    A = 1
    B = "fast"
    C = "slow"


class Aliased(enum.Enum):
    A = 1
    B = 1


class Doubled(enum.Enum):
    A = 1
    B = 2
    C = 2
    D = 1


class TrueAndTwo(enum.Enum):
    A = True
    B = 2


class FalseAndOne(enum.Enum):
    A = False
    B = 1


class Derived(Empty):
    X = 1


class Surrogate(enum.Enum):
    A = 1
    B = "\ud800"


def takes_surrogate(s: Surrogate) -> int:
    return 1


def reads_surrogate(n: int) -> int:
    s = Surrogate.A
    return n


Bang = enum.Enum("Bad!Enum", {"A": 1})
Dotted = enum.Enum("Bad.Enum", {"A": 1})
BangNoEnum = type("No!Enum", (), {})
SurrogateName = enum.Enum("SurrogateName", {"A": 1, "\udc80": "x"})
SurrogateAlias = enum.Enum("SurrogateAlias", {"\udc80": 1, "B": 1})
