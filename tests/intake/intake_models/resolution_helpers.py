"""A module the resolution model imports."""

from dataclasses import dataclass


def helper_add(a: int, b: int) -> int:
    return a + b


@dataclass
class Remote:
    v: int = 0
