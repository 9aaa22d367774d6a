"""Classes and marker look-alikes for annotation typing."""

import dataclasses
import enum
from typing import Annotated, Protocol

from kestrix.modelling import InterpreterImpl


class Mood(enum.Enum):
    HAPPY = 1
    SAD = 2


class Broken(enum.Enum):
    A = 5


@dataclasses.dataclass
class Pt:
    x: float
    y: float


@dataclasses.dataclass
class Other:
    n: int


class Shape(Protocol):
    def area(self) -> float: ...


@dataclasses.dataclass
class Square:
    side: float
    mood: Mood


@dataclasses.dataclass
class Canvas:
    shape: Annotated[Shape, InterpreterImpl(Square)]
    n: int


# Marker look-alikes: recognised by class name, read through other attributes.
class Rank:
    def __init__(self, **attrs):
        self.__dict__.update(attrs)


class InterpreterImplNoImpl:
    pass


InterpreterImplNoImpl.__name__ = "InterpreterImpl"
