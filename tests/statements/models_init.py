"""Hand-written initialisers: the construction exemption of Final fields."""

from dataclasses import dataclass
from typing import Final

from kestrix.modelling import const_dataclass


@dataclass(init=False)
class Box:
    size: Final[int]
    weight: float

    def __init__(self, size: int) -> None:
        self.size = size
        self.weight = 1

    def grow(self, n: int) -> None:
        self.size = n  # error


@dataclass(init=False)
class Pair:
    left: Final[int]

    def __init__(self, other: "Pair", n: int) -> None:
        self.left = n
        other.left = n  # error


@dataclass(init=False)
class Twice:
    size: Final[int]

    def __init__(self, size: int) -> None:
        self.size = size
        self.size = size  # error


@const_dataclass
@dataclass(init=False)
class Fixed:
    value: int

    def __init__(self, value: int) -> None:
        self.value = value  # error

    def reset(self) -> None:
        self.value = 0  # error
