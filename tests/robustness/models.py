"""Models for the robustness tests: functions that compile, functions refused
in their bodies, and objects a user's tools may hand over that are outside the
language."""

import functools
from dataclasses import dataclass
from enum import Enum


@dataclass
class Cell:
    value: float
    count: int

    def scaled(self, k: float) -> float:
        return self.value * k

    @classmethod
    def unit(cls, count: int) -> float:
        return 1.0 * count

    @staticmethod
    def halve(x: float) -> float:
        return x / 2.0


def good(c: Cell, k: int) -> float:
    scale = 2.5
    return c.value * scale + k + 0.25


def other_good(x: float) -> float:
    return x * 4.5 - 1.0


def undefined_name(x: int) -> int:
    y = nowhere
    return x + y


def bad_float(x: float) -> float:
    y = x * 7.75
    return y + "b"


def bad_string(x: int) -> int:
    return x + "a"


@dataclass
class Unused:
    a: int


def bad_with_class(u: Unused, x: float) -> float:
    return x * 3.25 + nowhere


async def coroutine(x: int) -> int:
    return x


def string_parameter(x: str) -> int:
    return 1


def unresolved(x: "NoSuchName") -> int:
    return 1


def wrapped_loop(x: int) -> int:
    return x


wrapped_loop.__wrapped__ = wrapped_loop


def broken_signature(x: int) -> int:
    return x


broken_signature.__signature__ = 42


class Holder:
    spread = (lambda self:
              1)


def keyword_only(a: int, *, b: int) -> int:
    return a + b


@dataclass(eq=False)
class Shade(Enum):
    # The dataclass decorator gives the members a __repr__ that reads the
    # field below, which no member has: repr() of a member fails.
    level: int
    DARK = 1
    LIGHT = 2


@dataclass
class Painted:
    shade: Shade


def uses_painted(p: Painted) -> int:
    return 1


def uses_shade(s: Shade) -> int:
    return 1


def shade_default(x: int, s: Shade = Shade.DARK) -> int:
    return x


partial_good = functools.partial(good, k=1)


class LoudRepr:
    def __repr__(self):
        raise RuntimeError("a user's __repr__ was called")


def odd_annotation(x: LoudRepr()) -> int:
    return 1


@dataclass
class Named:
    label: str


def uses_named(n: Named) -> int:
    return 1


def renamed(x: int) -> int:
    return x


renamed.__name__ = "re\ud800named"


def calls_renamed(x: int) -> int:
    return renamed(x)


def requalified(x: int) -> int:
    return x


requalified.__qualname__ = "re\ud800qualified"


def calls_requalified(x: int) -> int:
    return requalified(x)
