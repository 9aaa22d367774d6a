"""Models calling the methods of list values."""

import time
from dataclasses import dataclass
from enum import Enum
from typing import Annotated, Optional

import numpy as np
import numpy.typing as npt

from kestrix.modelling import Const


class Color(Enum):
    RED = 1
    BLUE = 2


@dataclass
class Node:
    value: int


def append_int(xs: list[int]) -> None:
    xs.append(1)


def append_literal_to_floats(xs: list[float]) -> None:
    xs.append(1)


def append_int_to_floats(xs: list[float], n: int) -> None:
    xs.append(n)


def append_empty_row(rows: list[list[int]]) -> None:
    rows.append([])


def append_none(items: list[Optional[Node]]) -> None:
    items.append(None)


def append_nothing(xs: list[int]) -> None:
    xs.append()


def append_two(xs: list[int]) -> None:
    xs.append(1, 2)


def append_keyword(xs: list[int]) -> None:
    xs.append(value=1)


def append_keyword_and_two(xs: list[int]) -> None:
    xs.append(1, 2, value=3)


def append_procedure(xs: list[int]) -> None:
    xs.append(time.sleep(0.1))


def append_mismatch(xs: list[int]) -> None:
    xs.append(1.5)


def append_const(ys: Annotated[list[int], Const()]) -> None:
    ys.append(1)


def append_const_no_argument(ys: Annotated[list[int], Const()]) -> None:
    ys.append()


def copy_const(ys: Annotated[list[int], Const()]) -> list[int]:
    return ys.copy()


def copy_const_rows(ys: Annotated[list[list[int]], Const()]) -> int:
    zs = ys.copy()
    return len(zs)


def slice_const_rows(ys: Annotated[list[list[int]], Const()]) -> int:
    zs = ys[:]
    return len(zs)


def copy_const_arrays(ys: Annotated[list[npt.NDArray[np.float64]], Const()]) -> int:
    zs = ys.copy()
    return len(zs)


def copy_const_rows_then_append(ys: Annotated[list[list[int]], Const()]) -> None:
    zs = ys.copy()
    zs.append([1])


def copy_argument(xs: list[int]) -> list[int]:
    return xs.copy(1)


def index_const(ys: Annotated[list[int], Const()]) -> int:
    return ys.index(1)


def insert(xs: list[int]) -> None:
    xs.insert(0, 1)


def reverse(xs: list[int]) -> None:
    xs.reverse()


def placeholder_append(x: int) -> None:
    [None].append(x)


def pop_index(xs: list[int]) -> int:
    return xs.pop(0)


def pop_index_keyword(xs: list[int]) -> int:
    return xs.pop(index=0)


def pop_rows(rows: list[list[float]]) -> list[float]:
    return rows.pop()


def pop_optional(items: list[Optional[Node]]) -> Optional[Node]:
    return items.pop()


def sort_ints(xs: list[int]) -> None:
    xs.sort()


def sort_bool_rows(rows: list[list[bool]]) -> None:
    rows.sort()


def sort_reverse(xs: list[int]) -> None:
    xs.sort(reverse=True)


def sort_key(xs: list[int]) -> None:
    xs.sort(key=abs)


def sort_colors(colors: list[Color]) -> None:
    colors.sort()


def sort_as_value(xs: list[int]) -> None:
    y = xs.sort()


def clear(xs: list[int]) -> None:
    xs.clear()


def clear_argument(xs: list[int]) -> None:
    xs.clear(1)


def extend_int(xs: list[int]) -> None:
    xs.extend(3)


def extend_empty(xs: list[int]) -> None:
    xs.extend([])


def extend_literal_to_floats(xs: list[float]) -> None:
    xs.extend([1, 2])


def extend_pair(xs: list[int]) -> None:
    xs.extend(pair())


def extend_procedure(xs: list[int]) -> None:
    xs.extend(time.sleep(0.1))


def extend_nothing(xs: list[int]) -> None:
    xs.extend()


def extend_keyword(xs: list[int]) -> None:
    xs.extend(other=[1])


def pair() -> tuple[list[int], list[int]]:
    return [1], [2]


def extend_mapping(xs: list[int], d: int) -> None:
    xs.extend(**d)


def field_receiver(n: Node, xs: list[Node]) -> int:
    xs.append(n)
    return len(xs)
