"""Separate-world classes: where a world call may stand, what may cross the
boundary as an argument or a result, fused clone arguments, and CALL_SELF."""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Annotated, Final

import numpy as np
from numpy.typing import NDArray

from kestrix import modelling as km
from kestrix.modelling import Const, Rank, clone, const_dataclass, separate_world_class, sync_worlds

Vector = Annotated[NDArray[np.float64], Rank(1)]
ConstVector = Annotated[NDArray[np.float64], Const()]
ConstIntVector = Annotated[NDArray[np.int64], Const()]
ConstVectors = Annotated[list[NDArray[np.float64]], Const()]


@dataclass
class State:
    x: float


@const_dataclass
@dataclass
class Frozen:
    x: float


@dataclass
class Bundle:
    v: Final[float]
    a: Final[Vector]


@dataclass
class Flat:
    v: Final[float]


@dataclass
class Holder:
    b: Bundle


@dataclass
class WithArray:
    a: Vector


@dataclass
class WithConstArray:
    a: ConstVector


@separate_world_class
@dataclass
class Sim:
    n: int

    def step(self, x: float) -> float:
        return x

    def take(self, s: State, n: int = 0) -> int:
        return n

    def take_list(self, xs: list[float]) -> int:
        return 0

    def take_const_list(self, xs: Annotated[list[int], Const()]) -> int:
        return 0

    def take_const_frozen(self, xs: Annotated[list[Frozen], Const()]) -> int:
        return 0

    def take_const_states(self, xs: Annotated[list[State], Const()]) -> int:
        return 0

    def take_const_rngs(self, xs: Annotated[list[np.random.Generator], Const()]) -> int:
        return 0

    def take_holders(self, xs: list[Holder]) -> int:
        return 0

    def take_rng(self, rng: np.random.Generator) -> int:
        return 0

    def take_bundle(self, b: Bundle) -> int:
        return 0

    def take_flat(self, b: Flat) -> int:
        return 0

    def take_holder(self, h: Holder) -> int:
        return 0

    def take_frozen(self, f: Frozen) -> int:
        return 0

    def take_array(self, a: Vector) -> int:
        return 0

    def take_with_array(self, w: WithArray) -> int:
        return 0

    def take_const_array(self, a: ConstVector) -> int:
        return 0

    def take_with_const_array(self, w: WithConstArray) -> int:
        return 0

    def take_const_ints(self, a: ConstIntVector) -> int:
        return 0

    def take_const_arrays(self, xs: ConstVectors) -> int:
        return 0

    def take_default(self, s: State | None = None) -> int:
        return 0

    def returns_list(self) -> list[float]:
        return [1.0]

    def returns_state(self) -> State:
        return State(1.0)

    def returns_pair(self, a: Vector) -> tuple[int, Vector]:
        return 1, a

    def procedure(self) -> None:
        pass

    def over(self, v: int | float) -> int:
        return 0

    def self_call(self, xs: list[float]) -> float:
        self.take_list(xs)
        return self.step(1.0)

    def other_call(self, other: Sim) -> None:
        other.step(1.0)


@separate_world_class
@dataclass
class Pool:
    n: int
    xs: list[float] = field(default_factory=list)


@separate_world_class
@dataclass
class Grid:
    a: ConstVector


# ---- placement ---------------------------------------------------------------


def as_statement(w: Sim) -> None:
    w.step(1.0)


def as_assignment(w: Sim) -> float:
    r = w.step(1.0)
    sync_worlds()
    return r


def in_expression(w: Sim) -> float:
    return 1.0 + w.step(1.0)  # error


def as_argument(w: Sim) -> float:
    return math.floor(w.step(1.0))  # error


def as_assigned_argument(w: Sim) -> None:
    y = math.floor(w.step(1.0))  # error # noqa: F841


def nested_world_call(w: Sim) -> None:
    w.step(w.step(1.0))  # error


def chained_on_result(w: Sim) -> None:
    w.returns_state().x  # error


def self_call(w: Sim) -> float:
    r = w.self_call([])
    sync_worlds()
    return r


def other_call(w: Sim, v: Sim) -> None:
    w.other_call(clone(v))


def free_function_with_self(self: Sim) -> None:
    self.step(1.0)


def overloaded_world(w: Sim) -> None:
    w.over(1)  # error


def overloaded_world_misplaced(w: Sim) -> int:
    return w.over(1)  # error


# ---- arguments -----------------------------------------------------------------


def fused_clone(w: Sim, s: State) -> None:
    w.take(clone(s))


def fused_clone_keyword(w: Sim, s: State) -> None:
    w.take(s=clone(s))


def fused_clone_through_module(w: Sim, s: State) -> None:
    w.take(km.clone(s))


def clone_with_call_in_another_argument(w: Sim, s: State) -> None:
    w.take(clone(s), int(w.n + 1.0))


def clone_reaching_an_array(w: Sim, a: WithArray) -> None:
    w.take_with_array(clone(a))


def cloned_const_array(w: Sim, a: ConstVector) -> None:
    w.take_const_array(clone(a))


def clone_reaching_a_const_array(w: Sim, x: WithConstArray) -> None:
    w.take_with_const_array(clone(x))


def clone_of_changeable_array(w: Sim, a: Vector) -> None:
    w.take_const_array(clone(a))


def clone_of_changeable_array_by_keyword(w: Sim, a: Vector) -> None:
    w.take_const_array(a=clone(a))


def clone_of_changeable_field(w: Sim, h: WithArray) -> None:
    w.take_const_array(clone(h.a))


def clone_of_changeable_int_array(w: Sim, a: NDArray[np.int64]) -> None:
    w.take_const_ints(clone(a))


def clone_of_changeable_array_to_constructor(a: Vector) -> Grid:
    return Grid(clone(a))


def cloned_const_list_of_arrays(w: Sim, xs: ConstVectors) -> None:
    w.take_const_arrays(clone(xs))


def cloned_fresh_array(w: Sim) -> None:
    w.take_const_array(clone(np.zeros(3)))


def cloned_literal_of_changeable_arrays(w: Sim, a: Vector) -> None:
    w.take_const_arrays(clone([a]))  # error


def mutable_object(w: Sim, s: State) -> None:
    w.take(s)  # error


def empty_list(w: Sim) -> None:
    w.take_list([])


def literal_list(w: Sim) -> None:
    w.take_list([1.0])  # error


def list_variable(w: Sim, xs: list[float]) -> None:
    w.take_list(xs)  # error


def cloned_list(w: Sim, xs: list[float]) -> None:
    w.take_list(clone(xs))


def const_list(w: Sim, xs: Annotated[list[int], Const()]) -> None:
    w.take_const_list(xs)


def const_frozen_list(w: Sim, xs: Annotated[list[Frozen], Const()]) -> None:
    w.take_const_frozen(xs)


def const_mutable_list(w: Sim, xs: Annotated[list[State], Const()]) -> None:
    w.take_const_states(clone(xs))  # error


def const_generator_list(w: Sim, xs: Annotated[list[np.random.Generator], Const()]) -> None:
    w.take_const_rngs(clone(xs))  # error


def cloned_list_with_bundle(w: Sim, hs: list[Holder]) -> None:
    w.take_holders(clone(hs))  # error


def generator(w: Sim, rng: np.random.Generator) -> None:
    w.take_rng(rng)  # error


def cloned_generator(w: Sim, rng: np.random.Generator) -> None:
    w.take_rng(clone(rng))


def bundle(w: Sim, b: Bundle) -> None:
    w.take_bundle(b)


def cloned_bundle(w: Sim, b: Flat) -> None:
    w.take_flat(clone(b))  # error


def cloned_holder(w: Sim, h: Holder) -> None:
    w.take_holder(clone(h))  # error


def frozen(w: Sim, f: Frozen) -> None:
    w.take_frozen(f)


def array(w: Sim, a: Vector) -> None:
    w.take_array(a)


def none_argument(w: Sim) -> None:
    w.take_default(None)


def left_to_default(w: Sim) -> None:
    w.take_default()


def returns_list(w: Sim) -> None:
    w.returns_list()  # error


def returns_state(w: Sim) -> None:
    w.returns_state()  # error


def returns_pair(w: Sim, a: Vector) -> None:
    i, b = w.returns_pair(a)
    sync_worlds()


def procedure(w: Sim) -> None:
    w.procedure()


def user_clone_is_no_clone(w: Sim, s: State) -> None:
    w.take(copy_of(s))  # error


def copy_of(s: State) -> State:
    return State(s.x)


# ---- constructors ----------------------------------------------------------------


def make_sim() -> Sim:
    return Sim(3)


def make_pool(xs: list[float]) -> Pool:
    return Pool(1, clone(xs))


def make_pool_shared(xs: list[float]) -> Pool:
    return Pool(1, xs)  # error


def cloned_int(w: Sim, s: State) -> None:
    w.take(clone(s), clone(3))


def clone_beyond_parameters(w: Sim, x: float) -> None:
    w.step(x, clone(x))  # error


def both_positional_and_keyword(w: Sim, s: State) -> None:
    w.take(clone(s), s=s)  # error
