"""Morvel functions whose if statements are decided by implements(obj, Protocol)."""

import json
from dataclasses import dataclass
from enum import Enum
from typing import Optional, Protocol

import numpy as np

from kestrix.modelling import conformance, implements
from kestrix.modelling.conformance import implements as conforms_to

from . import protocols_lib as protos


class Greedy(Protocol):
    def choose(self) -> int: ...


class Tracks(Protocol):
    history: list[int]


class NotAProtocol:
    def choose(self) -> int: ...


class Color(Enum):
    RED = 1


@dataclass
class GreedyPolicy:
    best: int

    def choose(self) -> int:
        return self.best


@dataclass
class RandomPolicy:
    seed: int


@dataclass
class Tracker:
    history: list[int]
    count: int


@dataclass
class Agent:
    policy: GreedyPolicy
    other: RandomPolicy
    count: int


class ChoiceUnknown(type):
    """A metaclass whose property `choose` raises when the class is asked for it."""

    @property
    def choose(cls) -> int:
        raise ValueError("no choice made yet")


@dataclass
class UndecidedPolicy(metaclass=ChoiceUnknown):
    seed: int


class NotDecided(ValueError):
    """The model's own exception: the choice is made at the first step."""


class ChoiceFails(type):
    """A metaclass whose property `choose` asks the class's `choice()`, which
    fails, when the class is asked for it."""

    @property
    def choose(cls) -> int:
        return cls.choice()


@dataclass
class UndecodedPolicy(metaclass=ChoiceFails):
    seed: int

    @staticmethod
    def choice() -> int:
        return int(b"\xff".decode("utf-8"))


@dataclass
class UnparsedPolicy(metaclass=ChoiceFails):
    seed: int

    @staticmethod
    def choice() -> int:
        return json.loads("{choice")


@dataclass
class NotDecidedPolicy(metaclass=ChoiceFails):
    seed: int

    @staticmethod
    def choice() -> int:
        raise NotDecided("the choice is made at the first step")


@dataclass
class BrokenPolicy(metaclass=ChoiceFails):
    seed: int

    @staticmethod
    def choice() -> int:
        raise RuntimeError("the choice table is broken")


@dataclass
class DividedPolicy(metaclass=ChoiceFails):
    seed: int

    @staticmethod
    def choice() -> int:
        return 1 // 0


@dataclass
class Base:
    seed: int


@dataclass
class Child(Base):
    def choose(self) -> int:
        return self.seed


def decided_body(p: GreedyPolicy) -> int:
    x = 0
    if implements(p, Greedy):
        x = p.best
    else:
        x = p.missing_field
    if x > 0:
        x = 1
    return x


def decided_else(p: RandomPolicy) -> int:
    x = 0
    if implements(p, Greedy):
        x = p.best
    else:
        x = p.seed
    return x


def negated(p: GreedyPolicy) -> int:
    x = 0
    if not implements(p, Greedy):
        x = p.missing_field
    else:
        y = p.best
        x = y
    return x


def nothing_taken(p: RandomPolicy) -> None:
    if implements(p, Greedy):
        y = p.best  # noqa: F841


def taken_branch_returns(p: GreedyPolicy) -> int:
    if implements(p, Greedy):
        return p.best
    return 0


def elif_chain(a: Tracker) -> int:
    if implements(a, Greedy):
        return a.best
    elif implements(a, Tracks):
        return a.count
    else:
        return a.other


def through_field(a: Agent) -> int:
    x = 0
    if implements(a.policy, Greedy):
        x = 1
    if implements(a.other, Greedy):
        x = 2
    return x


def through_aliases(p: GreedyPolicy, t: Tracker) -> int:
    x = 0
    if conforms_to(p, Greedy):
        x = 1
    if conformance.implements(t, protos.Counted):
        x = x + 2
    return x


def optional_object(p: Optional[GreedyPolicy]) -> int:
    x = 0
    if implements(p, Greedy):
        x = 1
    return x


def declared_base(b: Base) -> int:
    x = 0
    if implements(b, Greedy):
        x = b.best
    else:
        x = b.seed
    return x


def branch_local_not_visible_after(p: GreedyPolicy) -> int:
    if implements(p, Greedy):
        y = 1  # noqa: F841
    return y  # error


def in_loop_with_break(ps: list[GreedyPolicy]) -> int:
    total = 0
    for p in ps:
        if implements(p, Greedy):
            break
        total += 1
    return total


# --- refusals ----------------------------------------------------------------------------------------

def double_not(p: GreedyPolicy) -> None:
    if not not implements(p, Greedy):  # error
        pass


def with_and(p: GreedyPolicy, flag: bool) -> None:
    if implements(p, Greedy) and flag:  # error
        pass


def compared(p: GreedyPolicy) -> None:
    if implements(p, Greedy) == True:  # error  # noqa: E712
        pass


def either(p: GreedyPolicy, t: Tracker) -> None:
    if implements(p, Greedy) or implements(t, Tracks):  # error
        pass


def inside_call(p: GreedyPolicy) -> None:
    if bool(implements(p, Greedy)):  # error
        pass


def keywords(p: GreedyPolicy) -> None:
    if implements(obj=p, protocol=Greedy):  # error
        pass


def three_arguments(p: GreedyPolicy) -> None:
    if implements(p, Greedy, 1):  # error
        pass


def unknown_variable() -> None:
    if implements(q, Greedy):  # error  # noqa: F821
        pass


def field_of_int(a: Agent) -> None:
    if implements(a.count.x, Greedy):  # error
        pass


def missing_field(a: Agent) -> None:
    if implements(a.nothing, Greedy):  # error
        pass


def call_argument(ps: list[GreedyPolicy]) -> None:
    if implements(ps.pop(), Greedy):  # error
        pass


def subscript_argument(ps: list[GreedyPolicy]) -> None:
    if implements(ps[0], Greedy):  # error
        pass


def subscript_in_chain(agents: list[Agent]) -> None:
    if implements(agents[0].policy, Greedy):  # error
        pass


def int_argument(n: int) -> None:
    if implements(n, Greedy):  # error
        pass


def list_argument(ps: list[GreedyPolicy]) -> None:
    if implements(ps, Greedy):  # error
        pass


def generator_argument(rng: np.random.Generator) -> None:
    if implements(rng, Greedy):  # error
        pass


def enum_argument(c: Color) -> None:
    if implements(c, Greedy):  # error
        pass


def string_protocol(p: GreedyPolicy) -> None:
    if implements(p, "Greedy"):  # error
        pass


def subscript_protocol(p: GreedyPolicy, ps: list[GreedyPolicy]) -> None:
    if implements(p, ps[0]):  # error
        pass


def unknown_protocol(p: GreedyPolicy) -> None:
    if implements(p, Missing):  # error  # noqa: F821
        pass


def not_a_protocol(p: GreedyPolicy) -> None:
    if implements(p, NotAProtocol):  # error
        pass


def member_raises(p: UndecidedPolicy) -> None:
    if implements(p, Greedy):  # error
        pass


def undecoded(p: UndecodedPolicy) -> None:
    if implements(p, Greedy):  # error
        pass


def unparsed(p: UnparsedPolicy) -> None:
    if implements(p, Greedy):  # error
        pass


def not_decided(p: NotDecidedPolicy) -> None:
    if implements(p, Greedy):  # error
        pass


def broken(p: BrokenPolicy) -> None:
    if implements(p, Greedy):
        pass


def divided(p: DividedPolicy) -> None:
    if implements(p, Greedy):
        pass


def in_assignment(p: GreedyPolicy) -> bool:
    b = implements(p, Greedy)  # error
    return b


def either_over_lines(p: GreedyPolicy, t: Tracker) -> None:
    if (implements(p, Greedy)  # error
            or implements(t, Tracks)):
        pass


def second_operand_over_lines(p: GreedyPolicy, flag: bool) -> None:
    if (flag
            or implements(p, Greedy)):  # error
        pass
