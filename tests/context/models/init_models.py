"""Classes with hand-written initialisers, compiled end to end."""

from dataclasses import dataclass
from typing import Final


@dataclass
class Pair:
    a: int
    b: int

    def __init__(self, a: int, b: int) -> None:
        self.a = a
        self.b = b


@dataclass
class OnlyA:
    a: int
    b: int

    def __init__(self, a: int) -> None:
        self.a = a


@dataclass
class ReadEarly:
    a: int
    b: int

    def __init__(self, a: int) -> None:
        self.b = self.a + 1
        self.a = a


@dataclass
class FinalTwice:
    a: Final[int]
    b: int

    def __init__(self, a: int) -> None:
        self.a = a
        self.b = 0
        self.a = a + 1


@dataclass
class Aliased:
    a: int
    b: int

    def __init__(self, a: int) -> None:
        self.a = a
        other = self
        self.b = 2


@dataclass
class Renamed:
    a: int
    b: int

    def __init__(this, a: int) -> None:
        this.a = a
        other = this
        this.b = 2


@dataclass
class EmptyInit:
    a: int
    b: int

    def __init__(self) -> None:
        pass


@dataclass
class NoFields:
    def __init__(self) -> None:
        alias = self


@dataclass
class Top:
    a: int
    b: int

    def __init__(self, a: int) -> None:
        self.a = a
        self.b = 2


@dataclass
class Bottom(Top):
    c: int

    def __init__(self, a: int) -> None:
        super().__init__(a)
        self.c = 3


def top_body_touching_c(self, a: int) -> None:
    self.a = a
    self.c = 1
    self.b = 2


def top_body_escaping(self, a: int) -> None:
    self.a = a
    self.b = 2
    alias = self


def top_body_missing_a(self, a: int) -> None:
    self.b = 2
