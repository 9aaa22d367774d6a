"""Faults whose texts carry no place: each is held by a function or class of
its own, with the same text as another."""

from dataclasses import dataclass
from typing import Final


@dataclass
class Acc:
    n: int


@dataclass
class Shop:
    prices: dict


@dataclass
class Depot:
    routes: dict


def first(x: Final[int]) -> int:
    return x


def second(y: Final[int]) -> int:
    return y


def set_a(o: Acc) -> None:
    o.nosuch = 1


def set_b(o: Acc) -> None:
    if o.n > 0:
        o.nosuch = 3


def sell(s: Shop) -> int:
    return 1


def ship(d: Depot) -> int:
    return 2
