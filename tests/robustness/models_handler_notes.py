"""A model for the tests of what a signal's handler raises while a request or
a read runs: a function that meets a dataclass, an enum and another function;
refusals of each kind the front end places and notes (a statement of a body,
a callee refused as it is registered, a pop whose note writes a form, an
entry refused before its body compiles); functions whose annotation makes
a request of another program (`OTHER`, set by the tests), which compiles or
refuses what it is asked; and a refusal that the model's code keeps and
raises again later."""

import types
from dataclasses import dataclass
from enum import Enum

OTHER = None


@dataclass
class Stock:
    level: float
    orders: int


class Mode(Enum):
    SLOW = 1
    FAST = 2


def step(s: Stock, rate: float) -> float:
    grown = s.level * rate
    if grown > 10.0:
        grown = grown - s.orders
    return grown


def total(s: Stock, days: int) -> float:
    t = 0.0
    for _ in range(days):
        t = t + step(s, 1.5) + Mode(1).value
    return t


def bad_statement(x: int) -> int:
    y = x + 1
    return y[0]


def takes_text(x: str) -> int:
    return 1


def calls_takes_text(x: int) -> int:
    return takes_text("a") + x


def first(xs: list[int]) -> int:
    return xs.pop(0)


def helper(x: int) -> int:
    return x * 2


def refused_helper(x: int) -> int:
    return x[0]


def compiles_other():
    OTHER.compile(helper)
    return int


def compiles_refused_other():
    OTHER.compile(refused_helper)
    return int


def uses_other(x: "compiles_other()") -> int:
    return helper(x) + 1


def uses_refused_other(x: "compiles_refused_other()") -> int:
    return x + 1


# The model's own exceptions, raised by an annotation, kept here as they are
# raised (the tests take them out).
RAISED = []


class Unready(Exception):
    """The model's own exception."""


def fails():
    RAISED.append(Unready("not ready"))
    raise RAISED[-1]


def unready(x: "fails()") -> int:
    return x


def compiles_unready_other():
    try:
        OTHER.compile(unready)
    except ValueError:
        pass
    return int


def uses_unready_other(x: "compiles_unready_other()") -> int:
    return x + 1


# Refused through each way the front end raises a refusal.
def formats(x: int) -> int:
    s = f"{x}"
    return x


made = {}
exec("def made(x: int) -> int:\n    return x\n", made)  # noqa: S102 -- a function that no file holds
made = made["made"]


@dataclass
class Unhashed:
    a: int

    def __eq__(self, other: "Nowhere") -> bool:  # noqa: F821 -- an annotation that names nothing
        return self.a == other.a


def compares_unhashed(p: Unhashed, q: Unhashed) -> bool:
    return p == q


@dataclass
class Ahead:
    later: "NotYet"  # noqa: F821 -- a field's annotation that names nothing


def takes_ahead(a: Ahead) -> int:
    return 1


def undefined(x: int) -> int:
    return x + nowhere  # noqa: F821


def _another_helper():
    def helper(x: int) -> int:
        return x + 3

    return helper


another_helper = _another_helper()


@dataclass
class Boxed:
    n: int

    @property
    def doubled(self) -> int:
        return 2 * self.n


def reads_property(b: Boxed) -> int:
    return b.doubled


# A refusal of a request of another program, caught by an annotation and kept
# with the notes it had then (each time the annotation is read); a module
# whose attributes are computed raises the last one again when the body of
# `reads_computed` reads one.
KEPT = []


def keeps_refusal():
    try:
        OTHER.compile(compares_unhashed)
    except ValueError as refusal:
        KEPT.append((refusal, list(refusal.__notes__)))
    return int


computed = types.ModuleType("computed")


def _raise_kept(name):
    raise KEPT[-1][0]


computed.__getattr__ = _raise_kept


def reads_computed(x: "keeps_refusal()") -> int:
    return x + computed.RATE
