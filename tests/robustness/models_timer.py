"""A model whose functions call each other, for the tests of a time limit's
signal that lands inside a request: a dataclass and an enum that a function
meets first in its body, a function the front end refuses, and one whose text
is only in the line cache (as a notebook or a REPL leaves it)."""

import linecache
import os
from dataclasses import dataclass
from enum import Enum


def kept(func):
    """A decorator that keeps the function as it is: the front end reads the
    text of a decorated function the host's own way."""
    return func


@dataclass
class Stock:
    level: float
    orders: int


class Mode(Enum):
    SLOW = 1
    FAST = 2


@dataclass
class Crate:
    size: int
    weight: float


def step(s: Stock, rate: float) -> float:
    grown = s.level * rate + 0.5
    if grown > 10.0:
        grown = grown - s.orders
    return grown


def grow(s: Stock, days: int) -> float:
    total = 0.0
    for _ in range(days):
        total = total + step(s, 1.25)
    return total


@kept
def settle(s: Stock, days: int) -> float:
    level = step(s, 0.5)
    for _ in range(days):
        level = level - 1.0
    return level


def packs(x: int) -> int:
    crate = Crate(x, 1.5)
    return crate.size + Mode(x).value


def weighs(x: int) -> float:
    crate = Crate(x, 2.5)
    return crate.weight * Mode(x).value


def refused(x: int) -> int:
    return x[0]


# A function made from text that no file holds: the line cache keeps the text
# under a made-up file name, with no modification time, so that no check of
# the disk drops it.
CACHED_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "no_such_dir", "cached_only.py")
CACHED_TEXT = """def cached(x: int) -> int:
    y = x * 3
    return y - 1
"""


def keep_cached_text():
    """Puts the text of `cached` (back) in the line cache."""
    linecache.cache[CACHED_FILE] = (len(CACHED_TEXT), None, CACHED_TEXT.splitlines(True), CACHED_FILE)


keep_cached_text()
_names = {}
exec(compile(CACHED_TEXT, CACHED_FILE, "exec"), _names)
cached = _names["cached"]
