"""Dataclass constructors: the generated initialiser with field defaults,
__post_init__, hand-written initialisers, and base-class calls from them."""

from __future__ import annotations

from dataclasses import dataclass, field
from enum import Enum

from kestrix.modelling import const_dataclass


class Level(Enum):
    LOW = 1
    HIGH = 2


@dataclass
class P:
    x: int
    y: float = 0.5


@dataclass
class Tagged:
    n: int
    level: Level = Level.HIGH
    items: list[int] = field(default_factory=list)


@dataclass
class Counted:
    n: int
    twice: int = 0

    def __post_init__(self) -> None:
        self.twice = self.n * 2


@dataclass
class BadPost:
    n: int

    def __post_init__(self, extra: int) -> None:
        pass


@dataclass
class ValuedPost:
    n: int

    def __post_init__(self) -> int:
        return 1


@dataclass
class Q:
    a: int

    def __init__(self, a: int) -> None:
        self.a = a


@dataclass
class Empty:
    a: int

    def __init__(self) -> None:
        self.a = 0


@dataclass
class Returns:
    a: int

    def __init__(self) -> int:  # type: ignore[misc]
        self.a = 0
        return 1


@dataclass
class Either:
    a: float

    def __init__(self, v: int | float) -> None:
        self.a = v


@dataclass(init=False)
class Defaulted:
    a: int = 3

    def __init__(self) -> None:
        self.a = 1


@const_dataclass
@dataclass
class Frozen:
    a: int


@const_dataclass
@dataclass
class FrozenHand:
    a: int

    def __init__(self, a: int) -> None:
        self.a = a


@dataclass
class GenBase:
    a: int


@dataclass
class GenChild(GenBase):
    b: float = 1.0


@dataclass
class HBase:
    x: int

    def __init__(self, x: int) -> None:
        self.x = x

    def value(self) -> int:
        return self.x

    def pick(self, v: int | float) -> int:
        return 1

    def reset(self) -> None:
        self.x = 0

    def up(self) -> int:
        return super().value()  # error


@dataclass
class HChild(HBase):
    y: int

    def __init__(self, x: int, y: int) -> None:
        super().__init__(x)
        self.y = y

    def value(self) -> int:
        return super().value() + self.y

    def both(self) -> int:
        return HBase.value(self) + super(HChild, self).value()

    def chosen(self) -> int:
        return super().pick(2.0)

    def bad_explicit_overload(self) -> int:
        return HBase.pick(self, 2.0)  # error

    def init_elsewhere(self) -> None:
        super().__init__(1)  # error

    def wrong_super_args(self, other: HChild) -> int:
        return super(HChild, other).value()  # error

    def super_keywords(self) -> int:
        return super(x=1).value()  # error

    def missing_on_base(self) -> int:
        return super().nosuch()  # error

    def other_dunder(self, o: HChild) -> bool:
        return super().__eq__(o)  # error

    def too_many(self) -> None:
        HBase.reset(self, 1)  # error

    def too_many_super(self) -> None:
        super().reset(1)  # error

    def through_inherited(self) -> int:
        return self.up()

    def through_base_body(self) -> int:
        return super().up()


@dataclass
class Explicit(HBase):
    z: int

    def __init__(self, x: int, z: int) -> None:
        HBase.__init__(self, x)
        self.z = z


@dataclass
class Alone:
    a: int

    def up(self) -> int:
        return super().up()  # error


@dataclass
class Inherits(HBase):
    w: int

    def __init__(self, x: int, w: int) -> None:
        super(Inherits, self).__init__(x)
        self.w = w


# ---- constructions ------------------------------------------------------------


def make_p() -> P:
    return P(1, 2)


def make_p_keywords() -> P:
    return P(y=2.0, x=1)


def make_p_default() -> P:
    return P(1)


def make_tagged() -> Tagged:
    return Tagged(1)


def make_counted() -> Counted:
    return Counted(3)


def make_q() -> Q:
    return Q(5)


def make_q_keyword() -> Q:
    return Q(a=5)


def make_either() -> Either:
    return Either(2.5)


def make_frozen() -> Frozen:
    return Frozen(1)


def make_gen_child() -> GenChild:
    return GenChild(1)


def make_hchild() -> HChild:
    return HChild(1, 2)


def hchild_value(c: HChild) -> int:
    return c.value() + c.both() + c.chosen()


def make_explicit() -> Explicit:
    return Explicit(1, 2)


def make_inherits() -> Inherits:
    return Inherits(1, 2)


def inherited_value(e: Explicit) -> int:
    return e.value()


def free_super() -> int:
    return super().value()  # error


# ---- refused constructions ------------------------------------------------------


def make_p_none() -> P:
    return P()  # error


def make_bad_post() -> BadPost:
    return BadPost(1)  # error


def make_valued_post() -> ValuedPost:
    return ValuedPost(1)  # error


def make_empty_with_argument() -> Empty:
    return Empty(1)  # error


def make_empty_with_two() -> Empty:
    return Empty(1, k=2)  # error


def make_returns() -> Returns:
    return Returns()  # error


def make_defaulted() -> Defaulted:
    return Defaulted()  # error


def make_frozen_hand() -> FrozenHand:
    return FrozenHand(1)  # error


def make_either_keyword() -> Either:
    return Either(v=2.5)  # error


def make_p_mapping(n: int) -> P:
    d = n
    return P(**d)  # error


def call_bad_overload(c: HChild) -> int:
    return c.bad_explicit_overload()


def call_init_elsewhere(c: HChild) -> None:
    c.init_elsewhere()


def call_wrong_super_args(c: HChild) -> int:
    return c.wrong_super_args(c)


def call_super_keywords(c: HChild) -> int:
    return c.super_keywords()


def call_missing_on_base(c: HChild) -> int:
    return c.missing_on_base()


def call_other_dunder(c: HChild) -> bool:
    return c.other_dunder(c)


def call_too_many(c: HChild) -> None:
    c.too_many()


def call_too_many_super(c: HChild) -> None:
    c.too_many_super()


def call_alone(a: Alone) -> int:
    return a.up()


def call_through_inherited(c: HChild) -> int:
    return c.through_inherited()


def call_through_base_body(c: HChild) -> int:
    return c.through_base_body()
