"""A second module for the call-dispatch tests: module attribute chains,
a user function named like a built-in, and names rebound at module level."""

from enum import Enum


class Tone(Enum):
    LOW = 1
    HIGH = 2


class Broken(Enum):
    A = 1
    B = 5


def twice(x: float) -> float:
    return x * 2.0


def int(x: float) -> float:  # noqa: A001 - deliberately named like the built-in
    return x


def int_of(x: float) -> float:
    return int(x)
