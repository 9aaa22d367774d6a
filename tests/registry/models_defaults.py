"""Parameter and field defaults, accepted and refused."""

import dataclasses
import enum
from dataclasses import field
from typing import Optional

from .models_enums import Color, Level, Named
from . import models_enums_other


class Shade(enum.Enum):
    DARK = 1


@dataclasses.dataclass
class Item:
    n: int


def params(
    b_one: bool = 1,
    i_true: int = True,
    f_two: float = 2,
    f_neg_true: float = -True,
    i_neg: int = -5,
    i_pos: int = +5,
    i_float: int = 2.5,
    f_neg: float = -2.5,
    obj_none: Optional[Item] = None,
    obj_plain: Item = None,
    lst: list[int] = [],
    lst_call: list[int] = list(),
    nested: list[list[int]] = [],
    color: Color = Color.RED,
    b_not: bool = not True,
    i_call: int = int(),
    i_sum: int = 1 + 2,
    none_int: int = None,
    s: int = "x",
    f_huge: float = 10000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000,
    i_huge: int = 10000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000,
):
    pass


@dataclasses.dataclass
class Fields:
    c: Color = Color.GREEN
    flag: bool = True
    n: int = False
    x: float = 3
    total: int = 2 + 3
    maybe: Optional[Item] = None
    tags: list[int] = field(default_factory=list)
    plain: int = 0


@dataclasses.dataclass
class WrongEnum:
    c: Color = Shade.DARK


@dataclasses.dataclass
class SameNameEnum:
    c: Color = models_enums_other.Color.CYAN


@dataclasses.dataclass
class LambdaFactory:
    tags: list[int] = field(default_factory=lambda: [])


@dataclasses.dataclass
class IntFactory:
    n: int = field(default_factory=int)


@dataclasses.dataclass
class ListNone:
    tags: list[int] = None


@dataclasses.dataclass
class ListOfEnumsMember:
    colors: list[Color] = Color.RED


@dataclasses.dataclass
class StrDefault:
    mode: int = "fast"


@dataclasses.dataclass
class TupleDefault:
    pair: int = (1, 2)


@dataclasses.dataclass
class IntEnumDefault:
    n: int = Level.LOW


@dataclasses.dataclass
class ObjectDefault:
    item: Item = None
