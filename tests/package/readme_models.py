"""Models the documentation's claims about the language are checked on: the
examples it shows, the shapes it says are refused, and the objects it says
`Program.compile` refuses by type."""

import functools
import math
from dataclasses import dataclass
from enum import Enum, Flag, IntEnum
from typing import Annotated, Final, List, Optional, Protocol

import numpy as np
from numpy.typing import NDArray

from kestrix.modelling import (Const, InterpreterImpl, Rank, clone, const_dataclass, implements,
                               separate_world_class, sync_worlds)

# ---- what Program.compile is given -----------------------------------------


@dataclass
class Shop:
    stock: int

    def restock(self, amount: int) -> int:
        return self.stock + amount


@dataclass
class Depot:
    stock: "Nope"  # noqa: F821


def step(s: int) -> int:
    return s + 1


def double(x: int) -> int: return 2 * x  # noqa: E704


async def tick(x: int) -> int:
    return x


def price(x: "Nope") -> float:  # noqa: F821
    return 1.0


def stock_of(depot: Depot) -> int:
    return 1


def in_range(x: int, n: int) -> bool:
    return 0 <= x < n


def out_of_range(x: int, n: int) -> bool:
    if not 0 <= x < n:
        return True
    return False


def steps_below(n: int, b: int) -> int:
    while n < 10 and 0 <= n < b:
        n += 1
    return n


def merge_front(xs: list[int]) -> int:
    xs[1] += xs.pop(0)
    return len(xs)


partial_step = functools.partial(step, 1)
shout = lambda x: x  # noqa: E731

# ---- tuples ----------------------------------------------------------------


def mean_and_count(xs: list[float]) -> tuple[float, int]:
    total = 0.0
    for x in xs:
        total += x
    return total / len(xs), len(xs)


def mean(xs: list[float]) -> float:
    m, n = mean_and_count(xs)
    return m


def too_many_targets(xs: list[float]) -> float:
    m, n, k = mean_and_count(xs)
    return m


def spans(r: int, c: int) -> int:
    nr, nc = r, c
    return nr * nc


def swapped(p: int, q: int) -> int:
    a = p
    b = q
    a, b = b, a
    return a


def swapped_through_a_third(p: int, q: int) -> int:
    a = p
    b = q
    t = a
    a = b
    b = t
    return a


def enumerated(xs: list[float]) -> float:
    total = 0.0
    for i, x in enumerate(xs):
        total += i * x
    return total


def kept_together(xs: list[float]) -> float:
    both = mean_and_count(xs)
    return 0.0


def passed_on(xs: list[float]) -> tuple[float, int]:
    return mean_and_count(xs)


def tuple_parameter(rc: tuple[int, int]) -> int:
    return 0


def square_of_zeros(n: int) -> float:
    grid = np.zeros((n, n))
    return grid[n - 1, 0]


def creators_given_shapes(n: int) -> float:
    ones = np.ones((2, 3))
    full = np.full((n, n), 1.5)
    named = np.zeros(shape=(n, n))
    return ones[1, 2] + full[0, 0] + named[0, 0]


def cell_assigned(q: Annotated[NDArray[np.float64], Rank(2)], i: int, j: int) -> float:
    q[i, j] = 2.0
    return q[i, j]


# ---- empty lists and enum bases ----------------------------------------------


def agents_unannotated(n: int) -> int:
    agents = []
    agents.append(n)
    return len(agents)


def agents_annotated(n: int) -> int:
    agents: list[int] = []
    agents.append(n)
    return len(agents)


class Level(IntEnum):
    LOW = 1
    HIGH = 2


class Bits(Flag):
    LOW = 1
    HIGH = 2


class Tier(int, Enum):
    LOW = 1
    HIGH = 2


def level_of(level: Level) -> int:
    return 1


def bits_of(bits: Bits) -> int:
    return 1


def tier_of(tier: Tier) -> int:
    return 1


# ---- print -----------------------------------------------------------------


def step_and_print(s: int) -> int:
    t = step(s)
    print("state", s, f"{s} -> {t}", sep=", ")
    return t


def step_silently(s: int) -> int:
    t = step(s)
    return t


LIMIT = 10


def print_fields_and_constants(shop: Shop) -> int:
    print(shop.stock, LIMIT, f"{shop.stock} of {LIMIT}")
    return shop.stock


def no_print(shop: Shop) -> int:
    return shop.stock


def print_a_call(s: int) -> int:
    print(step(s))
    return s


def print_before_assignment(s: int) -> int:
    print(t)
    t = step(s)
    return t


# ---- strings ---------------------------------------------------------------


def checked(x: int) -> int:
    """The docstring compiles to nothing."""
    assert x >= 0, "x must not be negative"
    assert x < 100, f"x={x} too large"
    return x


def checked_with_a_string_statement(x: int) -> int:
    assert x >= 0, "x must not be negative"
    "a string standing as a statement"
    assert x < 100, f"x={x} too large"
    return x


def checked_without_docstring(x: int) -> int:
    assert x >= 0, "x must not be negative"
    assert x < 100, f"x={x} too large"
    return x


def restocked(shop: "Shop") -> "Shop":
    return Shop(shop.restock(1))


@dataclass
class Branch:
    shop: "Shop"


def branch_stock(b: Branch) -> int:
    return b.shop.stock


def quoted_local(shop: Shop) -> int:
    s: "Shop" = shop
    return s.stock


def plain_local(shop: Shop) -> int:
    s: Shop = shop
    return s.stock


def string_value(x: int) -> int:
    label = "stock"
    return x


def string_parameter(label: str) -> int:
    return 0


def string_result(x: int) -> str:
    return "stock"


def assert_without_message(x: int) -> int:
    assert x >= 0
    return x


def assert_message_sum(x: int) -> int:
    assert x >= 0, "x must " + "not be negative"
    return x


def assert_message_format(x: int) -> int:
    assert x >= 0, f"x={x:.2f} is negative"
    return x


# ---- comparisons and first assignments -------------------------------------


def in_range_two_tests(x: int, n: int) -> bool:
    return 0 <= x and x < n


def count_in_range(xs: list[int]) -> int:
    n = 0
    while 0 < xs.pop() < 5:
        n += 1
    return n


def count_in_range_written_out(xs: list[int]) -> int:
    n = 0
    while True:
        v = xs.pop()
        if not (0 < v and v < 5):
            break
        n += 1
    return n


def count_light(weights: list[float], cap: float) -> int:
    n = 0
    while len(weights) > 0 and 0.0 < weights.pop() <= cap:
        n += 1
    return n


def count_light_written_out(weights: list[float], cap: float) -> int:
    n = 0
    while True:
        ok = len(weights) > 0
        if ok:
            v = weights.pop()
            ok = 0.0 < v and v <= cap
        if not ok:
            break
        n += 1
    return n


def total_from_int(xs: list[float]) -> float:
    total = 0
    for x in xs:
        total += 0.5
    return total


def total_from_float(xs: list[float]) -> float:
    total = 0.0
    for x in xs:
        total += 0.5
    return total


def total_declared(xs: list[float]) -> float:
    total: float = 0
    for x in xs:
        total += 0.5
    return total


def int_into_float(n: int) -> float:
    total = 0.0
    total += 1
    total = n
    return total


def float_into_int(n: int) -> int:
    total = 0
    total = 0.5
    return total


# ---- parameters, methods, optional objects -----------------------------------


def countdown_in_place(n: int) -> int:
    n = n - 1
    return n


def countdown(n: int) -> int:
    left = n
    left = left - 1
    return left


@dataclass
class Crate:
    size: int

    @staticmethod
    def unit() -> int:
        return 1

    @staticmethod
    def scaled(x: int, k: int) -> int:
        return x * k

    @classmethod
    def empty(cls) -> "Crate":
        return cls(0)


def units_through_the_class(c: Crate) -> int:
    return Crate.unit() + c.size


def units_through_an_object(c: Crate) -> int:
    return c.unit() + c.size


def static_with_parameters(c: Crate) -> int:
    return Crate.scaled(c.size, 2)


def class_method_call() -> Crate:
    return Crate.empty()


def scaled(x: int, k: int) -> int:
    return x * k


def empty_crate() -> Crate:
    return Crate(0)


@dataclass
class Node:
    value: int
    next: "Node | None"


def length(head: Node | None) -> int:
    n = 0
    node = head
    while node is not None:
        n += 1
        node = node.next
    return n


def head_value(head: Optional[Node]) -> int:
    if head is None:
        return 0
    return head.value


def optional_number(x: int | None) -> int:
    return 0


def number_if_there(x: int, has_x: bool) -> int:
    if has_x:
        return x
    return 0


# ---- worlds, const classes and protocols -------------------------------------


@dataclass
class Load:
    amount: float


@const_dataclass
@dataclass
class Rates:
    rate: float


@dataclass
class Batch:
    size: Final[int]
    weight: Final[float]


@separate_world_class
@dataclass
class Plant:
    capacity: float

    def take(self, load: Load) -> float:
        return min(load.amount, self.capacity)


@separate_world_class
@dataclass
class Works:
    capacity: float

    def take_rates(self, rates: Rates) -> float:
        return rates.rate

    def take_batch(self, batch: Batch) -> float:
        return batch.weight

    def last_load(self) -> Load:
        return Load(self.capacity)


def send(plant: Plant, load: Load) -> float:
    taken = plant.take(clone(load))
    sync_worlds()
    return taken


def send_in_an_expression(plant: Plant, load: Load) -> float:
    return plant.take(clone(load)) + 1.0


def send_mutable(plant: Plant, load: Load) -> float:
    taken = plant.take(load)
    sync_worlds()
    return taken


def send_const(works: Works, rates: Rates) -> float:
    taken = works.take_rates(rates)
    sync_worlds()
    return taken


def send_bundle(works: Works, batch: Batch) -> float:
    taken = works.take_batch(batch)
    sync_worlds()
    return taken


def receive_object(works: Works) -> float:
    load = works.last_load()
    sync_worlds()
    return load.amount


def set_rate(rates: Rates) -> None:
    rates.rate = 2.0


def total_of(xs: Annotated[list[float], Const()]) -> float:
    total = 0.0
    for x in xs:
        total += x
    return total


def append_to_const(xs: Annotated[list[float], Const()]) -> None:
    xs.append(1.0)


def const_object(c: Annotated[Crate, Const()]) -> int:
    return c.size


# ---- what a Const() parameter takes -----------------------------------------


def asum(a: Annotated[NDArray[np.float64], Const()]) -> float:
    return a.sum()


def plain_sum(xs: list[float]) -> float:
    total = 0.0
    for x in xs:
        total += x
    return total


@const_dataclass
@dataclass
class Weights:
    values: list[float]


def passes_const_parameter(xs: Annotated[list[float], Const()]) -> float:
    return total_of(xs)


def passes_const_field(w: Weights) -> float:
    return total_of(w.values)


def passes_const_local() -> float:
    xs: Annotated[list[float], Const()] = [1.0, 2.0]
    return total_of(xs)


def passes_what_the_call_makes(xs: list[float], a: NDArray[np.float64], n: int) -> float:
    made = total_of([1.0, 2.0]) + total_of(xs.copy()) + total_of(sorted(xs))
    return made + asum(np.array(a)) + asum(np.zeros(n))


def passes_a_list(xs: list[float]) -> float:
    return total_of(xs)


def passes_a_clone(xs: list[float]) -> float:
    return total_of(clone(xs))


def passes_an_array_variable(n: int) -> float:
    a = np.zeros(n)
    return asum(a)


def passes_const_to_plain(xs: Annotated[list[float], Const()]) -> float:
    return plain_sum(xs)


# ---- module-level values ------------------------------------------------------


@dataclass
class Params:
    beta: float
    sizes: list[int]


class Config:
    RATE = 2


PARAMS = Params(0.3, [4, 8])
NUMPY_BETA = np.float64(0.3)


def reads_module_paths(x: float) -> float:
    return PARAMS.beta * x + Config.RATE + math.pi


def reads_a_list_field() -> int:
    return PARAMS.sizes[0]


def reads_the_object() -> float:
    p = PARAMS
    return p.beta


def reads_a_numpy_scalar(x: float) -> float:
    return NUMPY_BETA * x


def set_module_beta(x: float) -> None:
    PARAMS.beta = x


def set_beta(params: Params, beta: float) -> None:
    params.beta = beta         # not PARAMS.beta = beta: pass the object in


class Shape(Protocol):
    def area(self) -> float: ...


@dataclass
class Square:
    side: float

    def area(self) -> float:
        return self.side * self.side


@dataclass
class Dot:
    x: float


def area_of(s: Annotated[Shape, InterpreterImpl(Square)]) -> float:
    return s.area()


def area_if_shape(d: Dot) -> float:
    if implements(d, Shape):
        return d.area()
    return 0.0


def no_area(d: Dot) -> float:
    return 0.0


class Drawn:
    """A class with an area that is no Protocol."""

    def area(self) -> float: ...


def area_if_drawn(d: Dot) -> float:
    if implements(d, Drawn):
        return d.area()
    return 0.0


# ---- objects of a subclass --------------------------------------------------


@dataclass
class Region:
    size: int

    def measured(self) -> int:
        return self.size


@dataclass
class City(Region):
    people: int


def city_size(c: City) -> int:
    return c.measured()        # not region_size(c): Region.measured compiles for City


def region_size(r: Region) -> int:
    return r.size


def city_as_region(c: City) -> int:
    return region_size(c)


def city_size_of_its_own(c: City) -> int:
    return c.size


# ---- wrappers and registered functions -----------------------------------------


def doubling(func):
    @functools.wraps(func)
    def wrapper(*args):
        return 2 * func(*args)

    return wrapper


@doubling
def doubled(x: int) -> int:
    return x + 1


def plus_one(x: int) -> int:
    return x + 1


@functools.lru_cache(maxsize=None)
def cached(x: int) -> int:
    return x + 1


@functools.lru_cache(maxsize=None)
def tariff(units: int) -> int:
    table = {1: 2}
    return units


def never_compiles(x: int) -> int:
    x = 0
    return x


class Cache:
    """A plain class, no dataclass."""

    def clear(self) -> None:
        pass


CACHE = Cache()


def reset() -> None:
    CACHE.clear()


# ---- what the model's own code raises while it is compiled ------------------

TOUCHY_LOADED = False


class Touchy(type):
    def __eq__(cls, other):
        if TOUCHY_LOADED:
            raise RuntimeError("Touchy classes cannot be compared")
        return cls is other

    __hash__ = type.__hash__


@dataclass
class Gauge(metaclass=Touchy):
    level: int


TOUCHY_LOADED = True


def read_gauge(g: Gauge) -> int:
    return g.level


class RateUnknown(RuntimeError):
    pass


def rate() -> type:
    raise RateUnknown("no rate yet")


def tax(x: "rate()") -> float:  # noqa: F821
    return 0.2 * x


def node_in_range(node: Node | None) -> int:
    n = 0
    if node is not None and 0 < -node.value < 10:
        n = 1
    return n


@dataclass
class Waiting:
    waiting: list[int]


def admit(q: Waiting, c: int) -> int:
    q.waiting = q.waiting + [c]
    return 0


def serve_admitted(q: Waiting, c: int) -> int:
    return q.waiting.pop(admit(q, c))


def front_or_zero(ws: list[float], a: int) -> float:
    return ws.pop(0) if a > 0 else 0


def halved_front_or_zero(xs: list[int], a: int) -> float:
    return xs.pop(0) / 2 if a > 0 else 0


def halved_front_or_one_or_zero(xs: list[int], a: int, b: int) -> float:
    return (xs.pop(0) / 2 if b > 0 else 1) if a > 0 else 0


@dataclass
class Queue:
    items: list[int]


def take_half(q: Queue, n: int) -> int:
    return q.items.pop(n // 2)


def pop_in_target(xs: list[int]) -> int:
    xs[xs.pop(0)] = 5
    return len(xs)


def pop_in_augmented_target(xs: list[int], ys: list[int]) -> int:
    ys[xs.pop(0)] += len(xs)
    return len(ys)


def pair(n: int) -> tuple[int, int]:
    return n, n + 1


def pop_in_unpacked_target(xs: list[int], ys: list[int]) -> int:
    n, ys[xs.pop(0)] = pair(len(xs))
    return n


def front_beside_a_count(x: int, xs: list[int]) -> int:
    return len(xs) if x > 0 else xs.pop(0)


def row_or_empty(rows: list[list[int]], a: int) -> list[int]:
    return rows.pop(0) if a > 0 else []


def grid_or_made(gs: list[list[list[float]]], a: int) -> int:
    return len(gs.pop(0) if a > 0 else [[0.5]])


# Enum members, which no variable is declared for (an enum has no zero).
class Shade(Enum):
    DARK = 1
    LIGHT = 2


def new_shade() -> Shade:
    return Shade.LIGHT


@dataclass
class Bin:
    parts: list[Shade]


def restock(b: Bin) -> int:
    b.parts = b.parts + [Shade.DARK]
    return 0


def restocked_part_or_new(b: Bin, a: int) -> int:
    return (b.parts.pop(restock(b)) if a > 0 else new_shade()).value


def make_parts() -> list[Shade]:
    return [Shade.DARK, Shade.LIGHT]


def front_of_made_parts_or_new(a: int) -> int:
    return (make_parts().pop(0) if a > 0 else new_shade()).value


# A list of enum members is declared as other lists are.
def shades_or_new(rows: list[list[Shade]], a: int) -> int:
    return len(rows.pop(0) if a > 0 else [new_shade()])


# A list whose annotations write typing.List is declared so.
def typed_row_or_made(rows: List[List[int]], a: int) -> int:
    return len(rows.pop(0) if a > 0 else [a])


# A guard on a list's truth before the pop.
def first_above(xs: list[int]) -> int:
    if xs and xs.pop(0) > 3:
        return 1
    return 0


@dataclass
class Order:
    qty: int


def mk(a: int) -> Order:
    return Order(a)


def order_or_none(objs: list[Order], a: int) -> Order | None:
    return objs.pop(0) if a > 0 else None


def order_or_made(orders: list[Order], a: int) -> int:
    x = orders.pop(0) if a > 0 else mk(a)
    return x.qty


def order_or_other(objs: list[Order], a: int, other: Order) -> int:
    return (objs.pop(0) if a > 0 else other).qty


class Store:
    @dataclass
    class Line:
        qty: int


def line_or_none(lines: list[Store.Line], a: int) -> Store.Line | None:
    return lines.pop(0) if a > 0 else None


def _crate_class() -> type:
    @dataclass
    class Crate:
        qty: int

    return Crate


# The class of the crates, which no name of this module reaches.
_CLASSES = [_crate_class()]


def crate_or_last(crates: list[_CLASSES[0]], a: int) -> int:
    return (crates.pop(0) if a > 0 else crates[-1]).qty


def front_beside_len(xs: list[int], len: int) -> int:
    return xs.pop(-2) * len


def shade_beside_len(xs: list[Shade], a: int, len: int) -> int:
    return (xs.pop(a) if a > 0 else new_shade()).value + len


def row_of_ints_beside_len(xs: list[list[int]], a: int, len: int) -> int:
    return (xs.pop(a) if a > 0 else [a])[0] + len


@dataclass
class Counted:
    reads: int
    values: list[int]

    def __getitem__(self, i: int) -> int:
        self.reads += 1
        return self.values[i]


def counted_in_range(c: Counted, a: int) -> int:
    n = 0
    if 0 <= c[0] < a:
        n = 1
    return n + 100 * c.reads


def make_list() -> list[int]:
    return [1, 2]


def front_of_made_list() -> int:
    return make_list().pop(0)


def negated_below_popped(xs: list[int], n: int) -> bool:
    return -n < xs.pop() < 5
