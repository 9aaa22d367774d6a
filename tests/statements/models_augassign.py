"""Morvel functions exercising augmented assignment."""

from dataclasses import dataclass
from typing import Annotated

import numpy as np
from numpy.typing import NDArray

from kestrix.modelling import Const, Rank


@dataclass
class Counter:
    total: float
    count: int
    items: list[int]


@dataclass
class Holder:
    counter: Counter


Matrix = Annotated[NDArray[np.float64], Rank(2)]


def add_literal_to_float() -> float:
    x: float = 0.5
    x += 1
    return x


def add_flag() -> bool:
    flag: bool = True
    flag += 1  # error
    return flag


def add_to_field(c: Counter, v: float) -> None:
    c.total += v


def add_to_list_element(xs: list[int], i: int) -> None:
    xs[i] += 1


def add_to_nested_field(h: Holder, v: float) -> None:
    h.counter.total += v


def index_read_before_value(xs: list[int], ys: list[int], i: int) -> None:
    xs[ys[i]] += ys[0]


def add_to_matrix_element(a: Matrix, i: int, j: int) -> None:
    a[i, j] += 1.0


def extend_parameter(p: list[int]) -> None:
    p += [1, 2]


def repeat_parameter(p: list[int]) -> None:
    p *= 2


def repeat_by_bool(p: list[int]) -> None:
    p *= True


def extend_field(c: Counter, x: int) -> None:
    c.items += [x]


def extend_float_list_with_literal(p: list[float]) -> None:
    p += [1, 2]


def add_half_to_int() -> None:
    i: int = 0
    i += 0.5  # error


def divide_int() -> None:
    i: int = 4
    i /= 2  # error


def add_to_parameter(n: int) -> None:
    n += 1  # error


def add_to_unknown() -> None:
    y += 1  # error  # noqa: F821


def subtract_lists(p: list[int], m: list[int]) -> None:
    p -= m  # error


def bitor_list(p: list[int], m: list[int]) -> None:
    p |= m  # error


def extend_const_list(c: Annotated[list[int], Const()]) -> None:
    c += [1]  # error


def subtract_const_list(c: Annotated[list[int], Const()], m: list[int]) -> None:
    c -= m  # error


def repeat_by_float(p: list[int]) -> None:
    p *= 2.5  # error


def extend_with_other_type(p: list[float], m: list[int]) -> None:
    p += m  # error


def add_to_missing_field(c: Counter) -> None:
    c.missing += 1  # error


def add_to_matrix_row(a: Matrix, i: int) -> None:
    a[i] += 1.0  # error


def bitor_int() -> None:
    x: int = 1
    x |= 1  # error


# Refusals of an augmented assignment name the statement's first line.


def repeat_by_float_over_lines(xs: list[int]) -> None:
    xs *= (  # error
        2.5
    )


def float_into_int_field_over_lines(c: Counter) -> None:
    c.count += (  # error
        0.5
    )


def repeat_by_none(xs: list[int]) -> None:
    xs *= None  # error


def power_of_list(xs: list[int]) -> None:
    xs **= 2  # error
