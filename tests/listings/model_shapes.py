"""Morvel functions whose listings the end-to-end tests read."""

import dataclasses
import enum


class Tint(enum.Enum):
    LIGHT = 1
    DARK = 2


@dataclasses.dataclass
class Spot:
    x: float
    y: float
    tint: Tint
    tags: list[int]


def shift(s: Spot, dx: float) -> float:
    s.x = s.x + dx * 2.5
    return s.x


def reset(s: Spot) -> None:
    s.y = 0.0


def is_dark(s: Spot) -> bool:
    return s.tint == Tint.DARK


def both_positive(a: int, b: int) -> bool:
    return a > 0 and b > 0


def larger(a: int, b: int) -> int:
    return a if a > b else b


def first_tag(s: Spot) -> int:
    return s.tags[0]


def fresh_tags(s: Spot) -> None:
    s.tags = [1, 2, 3]


def scaled(x: float, k: float = 2.0, n: int = 3, on: bool = True, tiny: float = 1e-05) -> float:
    return x * k
