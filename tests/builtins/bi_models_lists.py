"""Models calling len, sorted, clone, clone_into and the heap queue."""

import heapq
import time
from dataclasses import dataclass, field
from enum import Enum
from heapq import heappush as push
from typing import Annotated, Final, Optional

import numpy as np
import numpy.typing as npt

from kestrix.modelling import Const, Generator, Rank, clone, clone_into, const_dataclass


class Color(Enum):
    RED = 1
    BLUE = 2


@dataclass(order=True)
class Event:
    time: float
    kind: int = field(compare=False)


@dataclass
class Box:
    size: int


@const_dataclass
class Frozen:
    size: int


@dataclass
class Pinned:
    limit: Final[int]
    size: int


@dataclass
class Sized:
    items: list[int]

    def __len__(self) -> int:
        return len(self.items)


Grid = Annotated[npt.NDArray[np.float64], Rank(2)]


# ---- len --------------------------------------------------------------------------------

def len_list(xs: list[int]) -> int:
    return len(xs)


def len_empty() -> int:
    return len([])


def len_nested_const(rows: Annotated[list[list[int]], Const()]) -> int:
    return len(rows)


def len_array(a: Grid) -> int:
    return len(a)


def len_int() -> int:
    return len(5)


def len_enum(c: Color) -> int:
    return len(c)


def len_none() -> int:
    return len(None)


def len_object(b: Box) -> int:
    return len(b)


def len_optional_object(b: Optional[Box]) -> int:
    return len(b)


def len_nothing() -> int:
    return len()


def len_two(xs: list[int]) -> int:
    return len(xs, xs)


def len_keyword(xs: list[int]) -> int:
    return len(xs, key=xs)


def len_placeholder() -> int:
    return len([None])


def len_statement_only() -> int:
    return len(time.sleep(0.1))


# ---- sorted -------------------------------------------------------------------------------

def sorted_ints(xs: list[int]) -> list[int]:
    return sorted(xs)


def sorted_const_floats(xs: Annotated[list[float], Const()]) -> list[float]:
    return sorted(xs)


def sorted_bool_rows(rows: list[list[bool]]) -> list[list[bool]]:
    return sorted(rows)


def sorted_const_rows(rows: Annotated[list[list[int]], Const()]) -> None:
    ys = sorted(rows)
    ys.append([1])


def sorted_const_rows_read(rows: Annotated[list[list[int]], Const()]) -> int:
    ys = sorted(rows)
    return len(ys)


def sorted_const_rows_into_const(rows: Annotated[list[list[int]], Const()]) -> int:
    ys: Annotated[list[list[int]], Const()] = sorted(rows)
    return len(ys)


def sorted_events(es: list[Event]) -> list[Event]:
    return sorted(es)


def sorted_deep(cube: list[list[list[int]]]) -> int:
    return len(sorted(cube))


def sorted_key(xs: list[int]) -> list[int]:
    return sorted(xs, key=abs)


def sorted_reverse(xs: list[int]) -> list[int]:
    return sorted(reverse=True)


def sorted_nothing() -> list[int]:
    return sorted()


def sorted_two(xs: list[int]) -> list[int]:
    return sorted(xs, xs)


def sorted_empty() -> list[int]:
    return sorted([])


def sorted_scalar() -> list[int]:
    return sorted(3)


def sorted_colors(cs: list[Color]) -> list[Color]:
    return sorted(cs)


def sorted_optional_events(es: list[Optional[Event]]) -> int:
    return len(sorted(es))


def sorted_boxes(bs: list[Box]) -> int:
    return len(sorted(bs))


def sorted_statement_only() -> int:
    return len(sorted(time.sleep(0.1)))


# ---- clone and clone_into --------------------------------------------------------------------

def clone_const_list(xs: Annotated[list[int], Const()]) -> list[int]:
    return clone(xs)


def clone_optional(b: Optional[Box]) -> Optional[Box]:
    return clone(b)


def clone_generator(g: np.random.Generator) -> np.random.Generator:
    return clone(g)


def clone_native_generator(g: Generator) -> Generator:
    return clone(g)


def clone_const_array(a: Annotated[Grid, Const()]) -> Grid:
    return clone(a)


def clone_int() -> int:
    return clone(3)


def clone_empty() -> list[int]:
    return clone([])


def clone_keyword(xs: list[int]) -> list[int]:
    return clone(xs, deep=True)


def clone_nothing() -> list[int]:
    return clone()


def clone_statement_only() -> list[int]:
    return clone(time.sleep(0.1))


def clone_into_lists(a: list[Box], b: list[Optional[Box]]) -> None:
    clone_into(a, b)


def clone_into_objects(a: Box, b: Box) -> None:
    clone_into(a, b)


def clone_into_int_float(a: list[int], b: list[float]) -> None:
    clone_into(a, b)


def clone_into_list_object(a: list[Box], b: Box) -> None:
    clone_into(a, b)


def clone_into_const_list(a: list[Box], b: Annotated[list[Box], Const()]) -> None:
    clone_into(a, b)


def clone_into_optional_into_plain(a: list[Optional[Box]], b: list[Box]) -> None:
    clone_into(a, b)


def clone_into_arrays_of_other_dtype(a: list[npt.NDArray[np.float64]], b: list[npt.NDArray[np.int64]]) -> None:
    clone_into(a, b)


def clone_into_arrays_of_other_rank(a: list[npt.NDArray[np.float64]], b: list[Grid]) -> None:
    clone_into(a, b)


def clone_into_same_arrays(a: list[Grid], b: list[Grid]) -> None:
    clone_into(a, b)


def clone_into_classes(a: Box, b: Event) -> None:
    clone_into(a, b)


def clone_into_arrays(a: Grid, b: Grid) -> None:
    clone_into(a, b)


def clone_into_frozen(a: Frozen, b: Frozen) -> None:
    clone_into(a, b)


def clone_into_pinned(a: Pinned, b: Pinned) -> None:
    clone_into(a, b)


def clone_into_one(a: Box) -> None:
    clone_into(a)


def clone_into_statement_only(b: Box) -> None:
    clone_into(time.sleep(0.1), b)


def clone_into_as_value(a: Box, b: Box) -> float:
    x = clone_into(a, b)
    return x


def clone_into_empty(b: list[int]) -> None:
    clone_into([], b)


# ---- heap queue ----------------------------------------------------------------------------------

def heap_push_floats(h: list[float]) -> None:
    heapq.heappush(h, 1)


def heap_push_alias(h: list[int], n: int) -> None:
    push(h, n)


def heap_pop_rows(h: list[list[int]]) -> list[int]:
    return heapq.heappop(h)


def heap_pop_floats(h: list[float]) -> float:
    return heapq.heappop(h)


def heapify_bool_rows(h: list[list[bool]]) -> None:
    heapq.heapify(h)


def heap_events(h: list[Event], e: Event) -> Event:
    heapq.heappush(h, e)
    return heapq.heappop(h)


def heap_pop_statement(h: list[int]) -> None:
    heapq.heappop(h)


def heap_push_one(h: list[int]) -> None:
    heapq.heappush(h)


def heap_pop_two(h: list[int]) -> None:
    heapq.heappop(h, h)


def heap_push_keyword(h: list[int]) -> None:
    heapq.heappush(h, item=1)


def heapify_empty() -> None:
    heapq.heapify([])


def heapify_int(n: int) -> None:
    heapq.heapify(n)


def heap_push_const(h: Annotated[list[int], Const()]) -> None:
    heapq.heappush(h, [1.5])


def heapify_optional(h: list[Optional[Event]]) -> None:
    heapq.heapify(h)


def heapify_deep(h: list[list[list[int]]]) -> None:
    heapq.heapify(h)


def heapify_statement_only() -> None:
    heapq.heapify(time.sleep(0.1))


def heap_push_mismatch(h: list[int]) -> None:
    heapq.heappush(h, 1.5)


def heap_push_statement_item(h: list[float]) -> None:
    heapq.heappush(h, time.sleep(0.1))


def len_sized(s: Sized) -> int:
    return len(s)


def len_optional_sized(s: Optional[Sized]) -> int:
    return len(s)


def two_lists() -> tuple[list[int], list[int]]:
    return [1], [2]


def len_of_two() -> int:
    return len(two_lists())


def sorted_of_two() -> list[int]:
    return sorted(two_lists())


def clone_into_destination_of_two(a: list[int]) -> None:
    clone_into(a, two_lists())


def heappush_item_of_two(h: list[list[int]]) -> None:
    heapq.heappush(h, two_lists())


def sorted_spread_over_lines(n: int) -> list[int]:
    return sorted(
        n
    )


def heapify_spread_over_lines(h: Annotated[list[int], Const()]) -> None:
    heapq.heapify(
        h,
    )
