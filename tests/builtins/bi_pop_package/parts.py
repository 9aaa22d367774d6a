"""Classes of the items the generated models pop: one at the module's top
level, one nested in another class, and an enum."""

from dataclasses import dataclass
from enum import Enum


@dataclass
class Item:
    n: int


class Shelf:
    @dataclass
    class Slot:
        n: int


class Shade(Enum):
    DARK = 1
    LIGHT = 2


@dataclass
class Palette:
    rows: list[list[Shade]]
