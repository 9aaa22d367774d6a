"""Morvel functions writing fields, list elements and ndarray elements."""

from dataclasses import dataclass
from typing import Annotated, Final

import numpy as np
from numpy.typing import NDArray

from kestrix.modelling import Const, Rank, const_dataclass


@dataclass
class Point:
    x: float
    n: int
    items: list[int]


@dataclass
class Holder:
    point: Point
    tag: Final[int]
    maybe: Point | None


@const_dataclass
class Frozen:
    value: int


Matrix = Annotated[NDArray[np.float64], Rank(2)]


def set_field(p: Point, v: int) -> None:
    p.n = v


def set_field_widened(p: Point, v: int) -> None:
    p.x = v


def set_nested_field(h: Holder, v: int) -> None:
    h.point.n = v


def set_optional_field_none(h: Holder) -> None:
    h.maybe = None


def set_list_element(xs: list[int], i: int, v: int) -> None:
    xs[i] = v


def set_list_element_widened(xs: list[float], v: int) -> None:
    xs[0] = v


def set_nested_list_element(m: list[list[int]], i: int, j: int, v: int) -> None:
    m[i][j] = v


def set_row(m: list[list[int]], i: int) -> None:
    m[i] = [1, 2]


def set_matrix_element(a: Matrix, i: int, j: int, v: float) -> None:
    a[i, j] = v


def set_matrix_row(a: Matrix, i: int, row: NDArray[np.float64]) -> None:
    a[i] = row


def set_whole_array(a: NDArray[np.float64], b: NDArray[np.float64]) -> None:
    a[()] = b


def add_to_nested_field(h: Holder, v: int) -> None:
    h.point.n += v


def set_int_array_element(a: NDArray[np.int64], i: int) -> None:
    a[i] = 1


def const_object_field(f: Frozen) -> None:
    f.value = 1  # error


def final_field(h: Holder) -> None:
    h.tag = 1  # error


def missing_field(p: Point) -> None:
    p.missing = 1  # error


def field_of_int(k: int) -> None:
    k.f = 1  # error


def field_of_unknown_name() -> None:
    Color.f = 1  # error  # noqa: F821


def field_of_list_base(h: Holder) -> None:
    h.point.items.f = 1  # error


def field_of_expression_base(a: Point, b: Point) -> None:
    (a or b).n = 1  # error


def float_into_int_field(p: Point) -> None:
    p.n = 2.5  # error


def slice_target(xs: list[int]) -> None:
    xs[1:2] = [1]  # error


def bool_index(xs: list[int]) -> None:
    xs[True] = 1  # error


def float_index(xs: list[int]) -> None:
    xs[1.0] = 1  # error


def const_list_element(xs: Annotated[list[int], Const()]) -> None:
    xs[0] = 1  # error


def const_array_element(a: Annotated[NDArray[np.float64], Const()]) -> None:
    a[0] = 1.0  # error


def too_many_indices(a: Matrix) -> None:
    a[0, 0, 0] = 1.0  # error


def bool_array_index(a: NDArray[np.float64], b: bool) -> None:
    a[b] = 1.0  # error


def tuple_index_on_list(m: list[int]) -> None:
    m[0, 1] = 1  # error


def slice_inside_array_index(a: Matrix) -> None:
    a[0, 1:2] = 1.0  # error


def subscript_of_int(k: int) -> None:
    k[0] = 1  # error


def subscript_of_generator(g: np.random.Generator) -> None:
    g[0] = 1  # error


def float_into_int_element(xs: list[int]) -> None:
    xs[0] = 2.5  # error


def element_of_untyped_list_literal(v: int) -> None:
    [None][0] = v  # error


# Targets spread over several lines: each refusal names the line of the node
# it is about (the marked line), not the first line of the statement.


def bool_index_on_its_own_line(xs: list[int], v: int) -> None:
    xs[
        True  # error
    ] = v


def const_container_on_its_own_line(xs: Annotated[list[int], Const()], v: int) -> None:
    (
        xs  # error
    )[0] = v


def bool_array_index_on_its_own_line(a: Matrix, i: int, v: float) -> None:
    a[i,
      True] = v  # error


def int_container_on_its_own_line(k: int, v: int) -> None:
    (
        k  # error
    )[0] = v


def field_of_int_on_its_own_line(k: int, v: int) -> None:
    (
        k  # error
    ).f = v


def field_of_list_base_on_its_own_line(h: Holder, v: int) -> None:
    (
        h.point.items  # error
    ).f = v


def field_of_expression_on_its_own_line(v: int) -> None:
    (
        v + 1  # error
    ).f = v


def slice_target_over_lines(xs: list[int], v: int) -> None:
    xs[  # error
        1:2
    ] = v


def too_many_indices_over_lines(a: Matrix, v: float) -> None:
    a[  # error
        0, 0, 0
    ] = v


def float_into_int_field_over_lines(p: Point) -> None:
    p.n = (  # error
        2.5
    )
