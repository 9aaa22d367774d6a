"""Functions refused as not defined in a source file, for a cause the model
can mend (a body on the def line, a wrapper of a built-in), beside the forms
their notes suggest; and functions refused so for other causes."""

import functools
import math
from dataclasses import dataclass

import numpy as np


def one_liner(x: int) -> int: return x  # noqa: E704


def one_liner_remedy(x: int) -> int:
    return x


def statements_on_def_line(x: int) -> int: y = x + 1; return y  # the body  # noqa: E702, E704


def statements_on_def_line_remedy(x: int) -> int:
    y = x + 1; return y  # the body  # noqa: E702


@dataclass
class Counter:
    count: int

    def current(self) -> int: return self.count  # noqa: E704


@dataclass
class CounterRemedy:
    count: int

    def current(self) -> int:
        return self.count


def read_counter(c: Counter) -> int:
    return c.current()


def read_counter_remedy(c: CounterRemedy) -> int:
    return c.current()


@functools.wraps(math.sqrt)
def my_sqrt(x: float) -> float:
    return x ** 0.5


def my_sqrt_remedy(x: float) -> float:
    return x ** 0.5


@functools.wraps(len)
def my_len(xs: list[int]) -> int:
    return len(xs)


def my_len_remedy(xs: list[int]) -> int:
    return len(xs)


@functools.wraps(np.sqrt)
def my_np_sqrt(x: float) -> float:
    return x ** 0.5


@functools.wraps(str.upper)
def my_upper(x: int) -> int:
    return x


@functools.wraps(functools.partial(max, 0))
def wraps_a_partial(x: int) -> int:
    return x


# A function made from text of its own, whose code names this file at the
# line of one_liner: the host's lookup reads that line, the definition of
# another function, so the function has no text of its own here.
_made = {}
exec(compile("\n" * (one_liner.__code__.co_firstlineno - 1) + "def made(x: int) -> int: return x\n",  # noqa: S102
             __file__, "exec"), _made)
made = _made["made"]
