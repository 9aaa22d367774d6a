"""Classes whose registration changes classes registered before them."""

import dataclasses
from enum import Enum

from kestrix.modelling import const_dataclass


@dataclasses.dataclass
class Inner:
    xs: list[int]
    n: int


class Mood(Enum):
    CALM = 1
    LOUD = 2


@const_dataclass
@dataclasses.dataclass
class Outer:
    inner: Inner
    mood: Mood
    k: int
