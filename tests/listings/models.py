"""Classes that the hand-built listing programs register in a real class registry."""

import dataclasses
import enum
from typing import Annotated

from kestrix.modelling import Const


class Color(enum.Enum):
    RED = 1
    GREEN = 2


@dataclasses.dataclass
class Point:
    x: float
    y: float


@dataclasses.dataclass
class Holder:
    items: Annotated[list[int], Const()]
    tint: Color


@dataclasses.dataclass
class State:
    level: float
