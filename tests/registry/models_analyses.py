"""Class graphs for the constness, bundle, ordering and equality analyses."""

import dataclasses
from dataclasses import field
from typing import Annotated, Final, Optional

import numpy as np
import numpy.typing as npt

from kestrix.modelling import Const, Rank, const_dataclass, separate_world_class
from kestrix.modelling.generator import Generator

from .models_enums import Color

F64 = npt.NDArray[np.float64]


# ---- constness -------------------------------------------------------------------

@dataclasses.dataclass
class Loose:
    xs: list[int]
    n: int


@dataclasses.dataclass
class CC:
    n: int


@dataclasses.dataclass
class CB:
    c: CC


@const_dataclass
@dataclasses.dataclass
class CA:
    bs: list[list[Optional[CB]]]
    table: F64
    n: int
    cb: CB


@const_dataclass
@dataclasses.dataclass
class SelfConst:
    nxt: Optional["SelfConst"]
    m1: "Mutual1"


@dataclasses.dataclass
class Mutual1:
    other: Optional["Mutual2"]


@dataclasses.dataclass
class Mutual2:
    other: Optional[Mutual1]


@separate_world_class
@dataclasses.dataclass
class WorldShaped:
    a: Final[int]
    b: Final[F64]


@const_dataclass
@dataclasses.dataclass
class ConstToWorld:
    w: WorldShaped


@dataclasses.dataclass
class NoFields:
    pass


@const_dataclass
@dataclasses.dataclass
class ConstToEmpty:
    e: NoFields


@const_dataclass
@dataclasses.dataclass
class DeclaredBundleShape:
    a: Final[int]
    b: Final[F64]


@const_dataclass
@dataclasses.dataclass
class ConstGenList:
    n: int
    gens: list[list[np.random.Generator]]


@const_dataclass
@dataclasses.dataclass
class ConstNativeGen:
    g: Generator


@dataclasses.dataclass
class GenHolder:
    g: np.random.Generator


@const_dataclass
@dataclasses.dataclass
class ConstToGen:
    holder: GenHolder


@const_dataclass
@dataclasses.dataclass
class ConstLeaf:
    n: int


@dataclasses.dataclass
class Scaffold2:
    arr: Annotated[F64, Const()]
    leaf: ConstLeaf
    n: int
    xs: Annotated[list[int], Const()]


@dataclasses.dataclass
class ScaffoldIntFirst:
    n: int
    leaf: ConstLeaf


@dataclasses.dataclass
class ScaffoldNoneable:
    leaf: Optional[ConstLeaf]
    arr: Annotated[F64, Const()]


@dataclasses.dataclass
class ScaffoldNoneableList:
    leaves: Annotated[list[Optional[ConstLeaf]], Const()]
    n: int


@dataclasses.dataclass
class ScaffoldConstFloats:
    xs: Annotated[list[float], Const()]


@dataclasses.dataclass
class ScaffoldFloats:
    xs: list[float]


# ---- bundles ---------------------------------------------------------------------

@dataclasses.dataclass
class Pt:
    x: float


@dataclasses.dataclass
class MixedFinal:
    a: Final[int]
    b: float


@dataclasses.dataclass
class FinalsBad:
    a: Final[int]
    b: Final[list[float]]
    g: Final[np.random.Generator]


@dataclasses.dataclass
class FinalOptObj:
    p: Final[Optional[Pt]]


@dataclasses.dataclass
class FinalEnumArr:
    e: Final[Color]
    arr: Final[Annotated[npt.NDArray[np.int64], Rank(2)]]
    x: Final[float]
    f: Final[bool]


@dataclasses.dataclass
class FinalListArr:
    xs: Final[list[F64]]


@separate_world_class
@dataclasses.dataclass
class WorldFinal:
    a: Final[int]


@dataclasses.dataclass
class DeepBundle:
    grid: list[list[FinalEnumArr]]


@dataclasses.dataclass
class ViaWorld:
    w: "WorldToBundle"


@separate_world_class
@dataclasses.dataclass
class WorldToBundle:
    b: FinalEnumArr


@dataclasses.dataclass
class SelfNoBundle:
    n: int
    me: Optional["SelfNoBundle"]


# ---- ordering ----------------------------------------------------------------------

@dataclasses.dataclass(order=True)
class OrdInt:
    a: int
    b: bool
    c: float = field(compare=False)


@dataclasses.dataclass(order=True)
class OrdFloat:
    x: float
    y: float


@dataclasses.dataclass(order=True)
class OrdFloatOne:
    x: float
    n: int = field(compare=False)


@dataclasses.dataclass(order=True)
class P:
    a: int
    b: float


@dataclasses.dataclass(order=True)
class Q:
    x: float
    k: int


@dataclasses.dataclass(order=True)
class R:
    a: int
    b: int = field(compare=False)
    c: int = 0


@dataclasses.dataclass(order=True)
class Tags:
    a: int
    tags: list[int]


@dataclasses.dataclass(order=True)
class FirstList:
    xs: list[int]


@dataclasses.dataclass(order=True)
class FirstObj:
    p: Pt


@dataclasses.dataclass(order=True)
class FirstEnum:
    c: Color


@dataclasses.dataclass(order=True)
class FirstGen:
    g: np.random.Generator


@dataclasses.dataclass(order=True)
class FirstNoCompare:
    a: int = field(compare=False)


@dataclasses.dataclass
class NotOrdered:
    a: int


@dataclasses.dataclass(order=True)
class OrdBase:
    a: int
    b: int


@dataclasses.dataclass
class PlainChildOfOrd(OrdBase):
    pass


@dataclasses.dataclass(order=True)
class OrdChildTail(OrdBase):
    c: float = 0.0


@dataclasses.dataclass(order=True)
class OrdEmpty:
    pass


# ---- equality ------------------------------------------------------------------------

@dataclasses.dataclass
class Node:
    value: int
    nxt: Optional["Node"] = None


@dataclasses.dataclass
class NodeNoCompare:
    value: int
    nxt: Optional["NodeNoCompare"] = field(default=None, compare=False)


@dataclasses.dataclass
class EB:
    arr: F64


@dataclasses.dataclass
class EA:
    b: EB


@dataclasses.dataclass
class XA:
    bs: list["XB"]


@dataclasses.dataclass
class XB:
    a: XA


@dataclasses.dataclass
class X:
    a: XA


@dataclasses.dataclass
class Grid:
    cells: list[list["Grid"]]


@dataclasses.dataclass
class TwoArr:
    a1: F64
    a2: F64


@dataclasses.dataclass
class OwnArrAndCycle:
    me: Optional["OwnArrAndCycle"]
    arr: F64


@dataclasses.dataclass
class ArrThenBack:
    b: EB
    me: Optional["ArrThenBack"]


@dataclasses.dataclass
class Neutral:
    arrs: list[F64]
    g: np.random.Generator
    c: Color
