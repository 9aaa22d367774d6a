"""Two unrelated classes that share a metaclass whose comparison raises once
the model has loaded: one exception at the same frames, met for each class."""

from dataclasses import dataclass

LOADED = False


class Touchy(type):
    def __eq__(cls, other):
        if LOADED:
            raise RuntimeError("Touchy classes cannot be compared")
        return cls is other

    __hash__ = type.__hash__


@dataclass
class Shop(metaclass=Touchy):
    stock: int


@dataclass
class Depot(metaclass=Touchy):
    stock: int


def restock(s: Shop) -> int:
    return s.stock + 1


def depot_count(d: Depot) -> int:
    return d.stock


def shop_count(s: Shop) -> int:
    return s.stock


def audit(n: int) -> int:
    return restock(Shop(n))


LOADED = True
