"""Dataclasses with and without hand-written initialisers."""

from dataclasses import dataclass
from typing import Final


@dataclass
class Base:
    a: int
    b: Final[int]
    c: float

    def __init__(self, a: int, b: int, c: float) -> None:
        self.a = a
        self.b = b
        self.c = c


@dataclass
class Origin:
    a: int


@dataclass
class Plain(Origin):
    d: int


@dataclass
class Child(Base):
    d: int

    def __init__(self, a: int, d: int) -> None:
        super().__init__(a, 2, 1.0)
        self.d = d


@dataclass
class Point:
    x: int
    y: int

    def __init__(self, x: int) -> None:
        self.x = x
        self.y = 0
