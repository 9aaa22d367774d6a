"""A function whose signature is refused, called by one defined before it and
one defined after it."""

from typing import Final


def before(x: int) -> int:
    return callee(x)


def callee(x: Final[int]) -> int:
    return x


def after(x: int) -> int:
    return callee(x) + 1
