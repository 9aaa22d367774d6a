"""A model whose functions call each other, for the tests of a time limit's
signal that lands inside a request."""

from dataclasses import dataclass


def kept(func):
    """A decorator that keeps the function as it is: the front end reads the
    text of a decorated function the host's own way."""
    return func


@dataclass
class Stock:
    level: float
    orders: int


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
