"""Two implements() tests that conforms() cannot decide: a protocol argument
that is a class but no Protocol, and a class whose own property raises while
conforms() looks for the member; a third function compiles."""

from dataclasses import dataclass
from typing import Protocol

from kestrix.modelling import implements


class Priced(Protocol):
    def price(self) -> float: ...


class PricedByHand:
    def price(self) -> float: ...


class PriceUnknown(type):
    @property
    def price(cls) -> float:
        raise ValueError("no price list loaded")


@dataclass
class Item:
    cost: float


@dataclass
class Quote(metaclass=PriceUnknown):
    cost: float


def by_hand(i: Item) -> float:
    if implements(i, PricedByHand):
        return 1.0
    return i.cost


def quoted(q: Quote) -> float:
    if implements(q, Priced):
        return 1.0
    return q.cost


def plain(i: Item) -> float:
    return i.cost * 2.0
