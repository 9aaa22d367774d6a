"""Dataclasses that break the language's class rules."""

import dataclasses
import enum
from dataclasses import field
from typing import Annotated, Final, Protocol

from kestrix.modelling import InterpreterImpl


def _named(name):
    return dataclasses.make_dataclass(name, [("n", int)], namespace={"__module__": __name__})


Bang = _named("Bad!Name")
Dotted = _named("Bad.Name")
EqPrefix = _named("_kx_equal")
HashPrefix = _named("_kx_hash_1")
NotReserved = _named("kx_eq")


@dataclasses.dataclass
class NoInit:
    x: int
    y: int = field(init=False, default=0)


@dataclasses.dataclass
class BareFinal:
    x: Final


@dataclasses.dataclass
class FinalDefault:
    x: Final[int] = 0


@dataclasses.dataclass
class FinalFactory:
    x: Final[list[int]] = field(default_factory=list)


@dataclasses.dataclass
class UnionField:
    x: int | float


@dataclasses.dataclass
class Unsupported:
    s: str


class Tint(enum.Enum):
    A = 1


@dataclasses.dataclass
class AGood:
    n: int


# Registered in the same batch as AGood (it sorts after it) and refused after
# its enum field has been typed.
@dataclasses.dataclass
class BRefused:
    tint: Tint
    tags: list[int] = None


@dataclasses.dataclass
class Holder:
    a: AGood
    b: BRefused


@dataclasses.dataclass
class NeWithEq:
    n: int

    def __eq__(self, other: "NeWithEq") -> bool:
        return self.n == other.n

    def __ne__(self, other):
        return self.n != other.n


@dataclasses.dataclass
class EqThenBadLen:
    n: int

    def __eq__(self, other: "EqThenBadLen") -> bool:
        return self.n == other.n

    def __len__(self) -> bool:
        return True


class Shape(Protocol):
    def area(self) -> float: ...


@dataclasses.dataclass
class BadImpl:
    n: int

    def __ne__(self, other):
        return True


@dataclasses.dataclass
class Frame:
    shape: Annotated[Shape, InterpreterImpl(BadImpl)]


class UnreadableMarker:
    """A marker value whose truth cannot be decided."""

    def __bool__(self):
        raise RuntimeError("marker truth cannot be decided")


@dataclasses.dataclass
class MarkedWithBadField:
    x: str = "a"


MarkedWithBadField.__kestrx_const__ = UnreadableMarker()
