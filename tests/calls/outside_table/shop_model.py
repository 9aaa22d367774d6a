"""A model loaded from its path without entering the module table: its
functions call built-ins and each other, and use its classes, enum and
constants."""

from dataclasses import dataclass
from enum import Enum

SIZE = 3


class Mode(Enum):
    SLOW = 1
    FAST = 2


@dataclass
class Shop:
    stock: list[int]
    mode: Mode


def total(shop: Shop) -> int:
    return sum(shop.stock) + len(shop.stock) + doubled(SIZE)


def doubled(n: int) -> int:
    return n * 2


def opened(n: int) -> Shop:
    return Shop([n], Mode.FAST)
