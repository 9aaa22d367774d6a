"""Faults that belong to a callee or an enum, met by the functions that use
them: a refused callee signature, an enum that breaks the enum rules."""

from enum import Enum
from typing import Final


def calls_before(x: int) -> int:
    return refused_callee(x)


def refused_callee(x: Final[int]) -> int:
    return x


def calls_after(x: int) -> int:
    return refused_callee(x) + 1


class FromZero(Enum):
    LOW = 0
    HIGH = 1


def takes_from_zero(level: FromZero) -> int:
    return 1


def returns_from_zero(x: int) -> FromZero:
    return FromZero.HIGH


def reads_from_zero(x: int) -> int:
    low = FromZero.LOW
    return x
