"""A model for the tests of a signal handler that raises an exception of a
class the front end meets as an answer elsewhere (a TypeError, an IndexError):
a function that meets an enum, one that a decorator wraps, one that meets a
dataclass with methods of its own and asks whether it conforms to a protocol,
a dataclass compared by its own equality, a class's function handed in as an
entry, refused statements whose notes write forms (one of them by compiling
a call of a function that nothing else calls), and a print() whose argument
calls a function."""

import functools
from dataclasses import dataclass
from enum import Enum
from typing import Protocol

from kestrix.modelling import implements


class Level(Enum):
    LOW = 1
    HIGH = 2


class Sized(Protocol):
    def size(self) -> int: ...


@dataclass
class Box:
    count: int

    def size(self) -> int:
        return self.count

    def __len__(self) -> int:
        return self.count


@dataclass(eq=False)
class Pair:
    a: int
    b: int

    def __eq__(self, other: "Pair") -> bool:
        return self.a == other.a and self.b == other.b


def traced(func):
    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        return func(*args, **kwargs)

    return wrapper


def level_of(x: int) -> int:
    return Level(x).value


@traced
def wrapped(x: int) -> int:
    return x + 1


def sized(b: Box) -> int:
    n = 0
    if implements(b, Sized):
        n = b.size()
    return n + len(b)


def same(p: Pair, q: Pair) -> bool:
    return p == q


def in_range(xs: list[int]) -> bool:
    return 0 < len(xs) < 5


def first(xs: list[int]) -> int:
    return xs.pop(0)


def ends(xs: list[int]) -> tuple[int, int]:
    return xs[0], xs[-1]


def ends_returned(xs: list[int]) -> tuple[int, int]:
    return ends(xs)


def shown(x: float) -> float:
    print(abs(x))
    return x
