"""Small class graph for the registry-backed type questions."""

import dataclasses
from dataclasses import field

from kestrix.modelling import const_dataclass


@const_dataclass
@dataclasses.dataclass
class Frozen:
    n: int


@dataclasses.dataclass(order=True)
class Ranked:
    score: float
    tag: int = field(compare=False, default=0)


@dataclasses.dataclass
class Plain:
    xs: list[int]
