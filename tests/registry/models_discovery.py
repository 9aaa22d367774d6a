"""Class graphs for dataclass discovery."""

import dataclasses
from typing import Annotated, ClassVar, Final, Optional

from kestrix.modelling import Rank

from . import models_discovery_other as other


@dataclasses.dataclass
class A:
    b: list[list[Optional["B"]]]


@dataclasses.dataclass
class B:
    a: A


@dataclasses.dataclass
class Z:
    n: int


@dataclasses.dataclass
class D:
    n: int


@dataclasses.dataclass
class E:
    n: int


@dataclasses.dataclass
class C:
    d: dict[str, D]
    u: D | E
    cv: ClassVar[D] = None


@dataclasses.dataclass
class G:
    n: int


@dataclasses.dataclass
class F:
    x: Annotated[G, Rank(2)]
    fin: Final[Optional[list["E"]]]


@dataclasses.dataclass
class Point:
    x: int


@dataclasses.dataclass
class K:
    p1: Point
    p2: other.Point


@dataclasses.dataclass
class Dangling:
    m: "Missing"  # noqa: F821


class Plain:
    pass


def make_local_pair():
    @dataclasses.dataclass
    class LocalA:
        b: "LocalB"

    @dataclasses.dataclass
    class LocalB:
        n: int

    return LocalA, LocalB


def make_local_with_late_name():
    @dataclasses.dataclass
    class Early:
        later: "Zed"  # noqa: F821

    @dataclasses.dataclass
    class Zed:
        n: int

    return Early, Zed
