"""Class graphs for batch registration."""

import dataclasses
from dataclasses import field
from typing import Annotated, Final, Optional, Protocol

import numpy as np
import numpy.typing as npt

from kestrix.modelling import InterpreterImpl, const_dataclass, separate_world_class

from .models_annotations import Mood
from . import models_discovery_other


@dataclasses.dataclass
class Zeta:
    n: int


@dataclasses.dataclass
class Alpha:
    z: Zeta
    scores: list[float] = field(default_factory=list, compare=False)


@dataclasses.dataclass
class Point:
    x: int


@dataclasses.dataclass
class UsesBothPoints:
    mine: Point
    theirs: models_discovery_other.Point


class Shapes:
    """Holds a dataclass named like the module's own Point."""

    @dataclasses.dataclass
    class Point:
        y: int


@dataclasses.dataclass
class UsesNestedPoint:
    mine: Point
    nested: Shapes.Point


@const_dataclass
@dataclasses.dataclass
class ConstBase:
    n: int


@dataclasses.dataclass
class ConstChild(ConstBase):
    m: int


@dataclasses.dataclass
class Plain:
    values: list[int]
    arr: npt.NDArray[np.float64]


@const_dataclass
@dataclasses.dataclass
class Frozen:
    plain: Plain


@dataclasses.dataclass
class Bundle:
    a: Final[int]
    b: Final[npt.NDArray[np.float64]]


@const_dataclass
@dataclasses.dataclass
class HoldsBundle:
    bundle: Bundle


class Drawable(Protocol):
    def draw(self) -> int: ...


@dataclasses.dataclass
class Sprite:
    mood: Mood
    size: int = 1


@dataclasses.dataclass
class Scene:
    hero: Annotated[Drawable, InterpreterImpl(Sprite)]
    others: list[Annotated[Drawable, InterpreterImpl(Sprite)]]


@separate_world_class
@dataclasses.dataclass
class World:
    n: int


@dataclasses.dataclass
class Node:
    value: int
    nxt: Optional["Node"] = None
