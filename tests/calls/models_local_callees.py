"""Callees whose leading name the function binds itself: parameters and names
assigned in the body are local everywhere in the function, never the module's
object of that name."""

import math

import numpy as np


def helper(x: int) -> int:
    return x


def calls_a_parameter(max: int) -> int:  # noqa: A002
    return max(1, 2)  # error


def calls_a_variable(x: int) -> int:
    helper = 3
    return helper(x)  # error


def calls_a_name_assigned_later(x: int) -> int:
    y = abs(x)  # error
    abs = 3  # noqa: A001, F841
    return y


def method_of_a_retired_variable(n: int) -> None:
    for i in range(n):
        ys = [i]
    ys.append(2)  # error


def module_alias_bound_in_a_loop(n: int) -> int:
    for i in range(n):
        np = i
    return np.count_nonzero(np.zeros(3))  # error


def loop_variable_named_like_a_module(n: int) -> int:
    for math in range(n):
        pass
    return math.floor(2.5)  # error


def module_calls_beside_locals(n: int) -> float:
    total = 0.0
    for i in range(n):
        total = total + math.sqrt(float(helper(i)))
    return total
