"""Dataclass inheritance, admitted and refused."""

import dataclasses
from typing import Protocol

from kestrix.modelling import separate_world_class


class Mixin:
    def describe(self) -> int:
        return 1


class Sized(Protocol):
    def size(self) -> int: ...


@dataclasses.dataclass
class WithMixin(Mixin, Sized):
    n: int


@dataclasses.dataclass
class Left:
    a: int


@dataclasses.dataclass
class Right:
    b: int


@dataclasses.dataclass
class Both(Left, Right):
    c: int


@dataclasses.dataclass
class Mid(Left):
    m: int


@dataclasses.dataclass
class Leaf(Mid):
    z: int


@dataclasses.dataclass
class HandBase:
    x: int

    def __init__(self, x: int):
        self.x = x


@dataclasses.dataclass
class GenChildOfHand(HandBase):
    y: int = 0


@dataclasses.dataclass
class HandChildOfHand(HandBase):
    y: int

    def __init__(self, x: int, y: int):
        HandBase.__init__(self, x)
        self.y = y


@dataclasses.dataclass
class HandChildOfGen(Left):
    y: int

    def __init__(self, a: int, y: int):
        self.a = a
        self.y = y


@dataclasses.dataclass(init=False)
class NoInitBase:
    x: int


@dataclasses.dataclass
class GenChildOfNoInit(NoInitBase):
    y: int = 0


@dataclasses.dataclass
class HandChildOfNoInit(NoInitBase):
    y: int

    def __init__(self, x: int, y: int):
        self.x = x
        self.y = y


@separate_world_class
@dataclasses.dataclass
class WorldBase:
    n: int


@dataclasses.dataclass
class ChildOfWorld(WorldBase):
    m: int = 0


@separate_world_class
@dataclasses.dataclass
class WorldChild(Left):
    m: int = 0


@separate_world_class
@dataclasses.dataclass
class WorldChildOfHand(HandBase):
    m: int = 0


@dataclasses.dataclass
class Base3:
    a: int
    b: int
    c: float

    def __post_init__(self):
        pass


@dataclasses.dataclass
class Sub3(Base3):
    d: int = 0


@dataclasses.dataclass
class Sub3NoFields(Base3):
    pass


@dataclasses.dataclass
class OddPostInit:
    n: int


OddPostInit.__post_init__ = 3


class NotADataclass:
    pass


class InitWithoutCode:
    # An initialiser entry in the class's own namespace that has no code object
    # counts as hand-written.
    __init__ = None


class CallableInit:
    class _Init:
        def __call__(self, obj):
            pass

    __init__ = _Init()
