"""Morvel functions with loops, calls, allocation and world calls, for the listings of
compiled control flow and calls."""

from __future__ import annotations

import enum
import heapq
import math
from dataclasses import dataclass
from typing import Optional

import numpy as np

from kestrix.modelling import separate_world_class, sync_worlds


class Shade(enum.Enum):
    DARK = 1
    LIGHT = 2


@dataclass
class Pair:
    a: int
    b: float


@dataclass
class Counter:
    n: int

    def __init__(self, start: int):
        self.n = start


@separate_world_class
@dataclass
class Engine:
    steps: int

    def advance(self, dt: float) -> float:
        return dt * 2.0

    def run(self, dt: float) -> float:
        return self.advance(dt)


def halve(x: float) -> float:
    return x / 2.0


def split(x: int) -> tuple[int, float]:
    return x // 3, x % 3 ** 2


def first_even(xs: list[int]) -> int:
    for x in xs:
        if x % 2 == 1:
            continue
        if x > 100:
            break
        return x
    return -1


def countdown(start: int) -> int:
    total = 0
    n = start
    while n > 0:
        n = n - 1
        if n == 5:
            break
        total = total + n
    return total


def stepped(n: int, k: int) -> int:
    total = 0
    for i in range(0, n, k):
        total = total + i
    return total


def calls(x: float) -> float:
    a, b = split(3)
    return halve(x) + b + math.sqrt(x)


def make_pair(a: int) -> Pair:
    return Pair(a, 1.0)


def make_counter() -> Counter:
    return Counter(3)


def worlds(e: Engine) -> float:
    r = e.run(0.5)
    sync_worlds()
    return r


def listy(xs: list[int]) -> int:
    xs.append(len(xs))
    y = xs.pop()
    xs.clear()
    return y


def compare(a: float, b: float) -> bool:
    return a <= b and a >= b and a < b and a != b


def sign(a: int) -> int:
    if a > 0:
        return 1
    else:
        return 2


def converted(a: int, f: float, xs: list[int]) -> float:
    s = Shade(a)
    b = bool(a)
    ys = sorted(xs)
    return float(int(f)) + f


@dataclass
class Chain:
    nxt: Optional[Chain]


def linked(c: Chain) -> bool:
    return c.nxt is not None


def sampled(xs: list[int], rng: np.random.Generator) -> float:
    xs.sort()
    heapq.heappush(xs, 4)
    a = np.ones((2, 3))
    return rng.random() + a[0, 1] + float(max(xs))


def checked(k: int) -> int:
    assert k < 10, 'say "hi"\tnow é'
    return k


def empties(c: Chain) -> int:
    ys: list[int] = []
    m: Optional[Chain] = None
    zs: list[list[float]] = []
    return len(ys) + len(zs)
