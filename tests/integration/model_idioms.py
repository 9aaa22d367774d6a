"""Plain-Python idioms a modeller reaches for first, each outside the language:
every function here runs in CPython and is refused by the compiler."""

from __future__ import annotations

import heapq
from dataclasses import dataclass, field
from enum import Enum


class Mode(Enum):
    EASY = 1
    HARD = 2


@dataclass
class Job:
    due: int
    size: float = field(compare=False)


def swap_pair(a: int, b: int) -> int:
    a2, b2 = b, a
    return a2 - b2


def squares(xs: list[int]) -> list[int]:
    return [x * x for x in xs]


def window(xs: list[float], k: int) -> float:
    return sum(xs[-k:])


def dequeue(xs: list[int]) -> int:
    return xs.pop(0)


def branch_assigned(x: int) -> int:
    if x > 0:
        y = 1
    else:
        y = -1
    return y


def last_index(xs: list[int]) -> int:
    for i in range(len(xs)):
        pass
    return i


def unchecked(n: int) -> int:
    assert n >= 0
    return n


def with_mode(n: int, mode: Mode = Mode.EASY) -> int:
    return n


def earliest(jobs: list[Job]) -> Job:
    return heapq.heappop(jobs)


def rounded(x: float) -> float:
    return round(x, 2)


def in_range(x: int, n: int) -> bool:
    return 0 <= x < n


def countdown(n: int) -> int:
    while n > 0:
        n -= 1
    return n


def table(n: int) -> int:
    counts = {}
    return n + len(counts)
