"""Morvel functions with for loops over range(...), enumerate(<list>) and lists."""

import builtins
from builtins import enumerate as numbered
from builtins import range as count_to
from dataclasses import dataclass
from typing import Annotated, Optional

import numpy as np
import numpy.typing as npt

from kestrix.modelling import Const

STEP = 2


@dataclass
class P:
    v: int


@dataclass
class Holder:
    items: list[int]


# --- the worked shapes ---------------------------------------------------------------------

def list_pass(xs: list[int]) -> None:
    for x in xs:
        pass


def enumerate_pass(xs: list[int]) -> None:
    for i, v in enumerate(xs):
        pass


def range_pass(n: int) -> None:
    for i in range(n):
        pass


def runtime_step_pass(a: int, b: int, s: int) -> None:
    for i in range(a, b, s):
        pass


def two_runtime_loops(a: int, b: int, s: int) -> None:
    for i in range(a, b, s):
        pass
    for j in range(a, b, s):
        pass


# --- range bounds ----------------------------------------------------------------------------

def range_literal(n: int) -> int:
    total = 0
    for i in range(5):
        total += i
    return total


def range_negative_start() -> int:
    total = 0
    for i in range(-3, 3):
        total += i
    return total


def range_negative_step() -> int:
    total = 0
    for i in range(10, 0, -3):
        total += i
    return total


def range_minus_true_step() -> int:
    total = 0
    for i in range(0, 10, -True):
        total += i
    return total


def range_plus_one_step() -> int:
    total = 0
    for i in range(0, 10, +1):
        total += i
    return total


def range_constant_step() -> int:
    total = 0
    for i in range(0, 10, STEP):
        total += i
    return total


def range_two_names(a: int, b: int) -> int:
    total = 0
    for i in range(a, b):
        total += i
    return total


def range_expression_stop(n: int) -> int:
    total = 0
    for i in range(n - 1):
        total += i
    return total


def range_bound_reassigned(n: int) -> int:
    m = n
    total = 0
    for i in range(m):
        m = 0
        total += i
    return total


def range_zero_step() -> None:
    for i in range(0, 10, 0):  # error
        pass


def range_minus_false_step() -> None:
    for i in range(0, 10, -False):  # error
        pass


def range_bool_stop() -> None:
    for i in range(True):  # error
        pass


def range_float_start() -> None:
    for i in range(0.0, 3):  # error
        pass


def range_float_step(n: int) -> None:
    for i in range(0, n, 1.5):  # error
        pass


def range_bad_start_before_bad_stop() -> None:
    for i in range(0.5, True):  # error
        pass


def range_keyword_stop(n: int) -> None:
    for i in range(stop=n):  # error
        pass


def range_mixed_keywords(n: int) -> None:
    for i in range(1, stop=n):  # error
        pass


def range_through_alias(n: int) -> int:
    total = 0
    for i in count_to(n):
        total += i
    return total


def range_through_module(n: int) -> int:
    total = 0
    for i in builtins.range(n):
        total += i
    return total


def enumerate_through_alias(xs: list[int]) -> int:
    total = 0
    for i, x in numbered(xs):
        total += i * x
    return total


# --- targets and loop variables ----------------------------------------------------------------

def enumerate_extra_argument(xs: list[int]) -> None:
    for i, x in enumerate(xs, 1):  # error
        pass


def enumerate_keyword(xs: list[int]) -> None:
    for i, x in enumerate(xs, start=1):  # error
        pass


def enumerate_no_argument() -> None:
    for i, x in enumerate():  # error
        pass


def enumerate_single_target(xs: list[int]) -> None:
    for x in enumerate(xs):  # error
        pass


def enumerate_three_targets(xs: list[int]) -> None:
    for i, x, y in enumerate(xs):  # error
        pass


def enumerate_nested_target(xs: list[int]) -> None:
    for i, (a, b) in enumerate(xs):  # error
        pass


def range_tuple_target() -> None:
    for i, x in range(3):  # error
        pass


def attribute_target(h: Holder, xs: list[int]) -> None:
    for h.items in xs:  # error
        pass


def parameter_target(p: int, xs: list[int]) -> None:
    for p in xs:  # error
        pass


def parameter_value_target(p: int, xs: list[int]) -> None:
    for i, p in enumerate(xs):  # error
        pass


def shadows_variable(xs: list[int]) -> None:
    x = 0
    for x in range(3):  # error
        pass


def shadows_outer_loop_variable() -> None:
    for i in range(3):
        for i in range(2):  # error
            pass


def index_and_value_alike(xs: list[int]) -> None:
    for i, i in enumerate(xs):  # error
        pass


def loop_variable_after_loop(n: int) -> int:
    for i in range(n):
        pass
    return i  # error


def loop_variable_in_else(n: int) -> int:
    total = 0
    for i in range(n):
        total += i
    else:
        total = i  # error
    return total


def name_from_else_after_statement(n: int) -> int:
    for i in range(n):
        pass
    else:
        late = 1
    return late  # error


def loop_variable_shadows_constant(xs: list[int]) -> int:
    for STEP in xs:
        pass
    return STEP  # error


def two_loops_same_name(n: int) -> int:
    total = 0
    for i in range(n):
        total += i
    for i in range(n):
        total -= i
    return total


def loop_variable_after_if_body(a: bool, n: int) -> int:
    total = 0
    if a:
        k = 1
    for k in range(n):
        total += k
    return total


def loop_in_else_reuses_name(n: int) -> int:
    total = 0
    for i in range(n):
        total += i
    else:
        for i in range(2):
            total -= i
    return total


def assign_loop_variable(n: int) -> int:
    total = 0
    for i in range(5):
        i = 10
        total += i
    return total


# --- break, continue, else ---------------------------------------------------------------------

def for_else_with_break(n: int) -> int:
    total = 0
    for i in range(3):
        if i == n:
            break
        if i == 1:
            continue
        total += i
    else:
        total = -1
    return total


def for_without_else_then_if_else(n: int, a: bool) -> int:
    x = 0
    for i in range(n):
        pass
    if a:
        x = 1
    else:
        x = 2
    return x


def for_in_while_else_break(n: int) -> None:
    m = n
    while m > 0:
        for i in range(3):
            pass
        else:
            break
        m -= 1


def nested_range_loops(n: int) -> int:
    total = 0
    for i in range(n):
        for j in range(i):
            total += j
    return total


# --- lists ------------------------------------------------------------------------------------------

def over_literal() -> int:
    total = 0
    for x in [1, 2, 3]:
        total += x
    return total


def over_field(h: Holder) -> int:
    total = 0
    for x in h.items:
        total += x
    return total


def over_objects(ps: list[P]) -> int:
    total = 0
    for p in ps:
        total += p.v
    return total


def over_optional_objects(ps: list[Optional[P]]) -> int:
    total = 0
    for p in ps:
        if p is not None:
            total += 1
    return total


def over_const_lists(rows: Annotated[list[list[int]], Const()]) -> int:
    total = 0
    for row in rows:
        for x in row:
            total += x
    return total


def over_const_ints(xs: Annotated[list[int], Const()]) -> int:
    total = 0
    for x in xs:
        total += x
    return total


def rebinding_the_list(xs: list[int], ys: list[int]) -> int:
    zs = xs
    total = 0
    for x in zs:
        zs = ys
        total += x
    return total


def over_empty_literal() -> None:
    for x in []:  # error
        pass


def over_nested_empty_literal() -> None:
    for x in [[]]:  # error
        pass


def over_none_literal() -> None:
    for x in [None]:  # error
        pass


def over_int(n: int) -> None:
    for x in n:  # error
        pass


def over_object(p: P) -> None:
    for x in p:  # error
        pass


def enumerate_over_int(n: int) -> None:
    for i, x in enumerate(n):  # error
        pass


def list_loop_with_else(xs: list[int]) -> int:
    total = 0
    for x in xs:
        if x < 0:
            break
        total += x
    else:
        total = 0
    return total


def body_fails(xs: list[int]) -> None:
    for x in xs:
        y = undefined_name  # error  # noqa: F821


def over_array(a: npt.NDArray[np.float64]) -> None:
    for x in a:  # error
        pass


def over_const_arrays(arrays: Annotated[list[npt.NDArray[np.float64]], Const()]) -> int:
    count = 0
    for a in arrays:
        count += 1
    return count


def constant_read_before_loop_binds_it(xs: list[int]) -> int:
    first = STEP  # error
    for STEP in xs:
        pass
    return first
