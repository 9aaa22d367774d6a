"""Morvel functions exercising assert statements and their messages."""

from dataclasses import dataclass
from enum import Enum

import numpy as np
from numpy.typing import NDArray

from kestrix.modelling import Generator


class Color(Enum):
    RED = 1
    GREEN = 2


@dataclass
class Bag:
    items: list[int]

    def __len__(self) -> int:
        return len(self.items)


@dataclass
class Leaf:
    value: int


def assert_with_message(n: int) -> None:
    assert n, "n must be positive"
    assert n, "n must be positive"


def assert_empty_message(ok: bool) -> None:
    assert ok, ''


def assert_implicit_concatenation(ok: bool) -> None:
    assert ok, "a" "b"


def assert_fstring(i: int, n: int) -> None:
    assert i, f"index {i} out of range {n}"


def assert_fstring_source_text(i: int) -> None:
    assert i, f"bad {a.b[i]+1}"  # noqa: F821


def assert_fstring_braces(x: int) -> None:
    assert x, f"{{x}} is {x}"


def assert_fstring_plain(x: int) -> None:
    assert x, f"plain"


def assert_fstring_empty(x: int) -> None:
    assert x, f''


def assert_fstring_after_wide_characters(größe: int, n: int) -> None:
    assert größe, f"größe € {größe  *  n} ok"


def assert_fstring_placeholder_over_lines(i: int, n: int) -> None:
    assert i, f"""sum {i +
        n} end"""


def assert_lone_surrogate(n: int) -> None:
    assert n > 0, '\ud800'


def assert_lone_surrogate_among_text(n: int) -> None:
    assert n > 0, 'größe \udfff end'


def assert_fstring_lone_surrogate(n: int) -> None:
    assert n > 0, f'n={n} \ud800'


def assert_concatenated_lone_surrogate(n: int) -> None:
    assert n > 0, f'{n}' '\udc80'


@dataclass
class Gauge:
    level: int

    def check(self) -> None:
        assert self.level > 0, '\ud800'


def assert_float(flag: float) -> None:
    assert flag, "flag"


def assert_optional_object(leaf: Leaf | None) -> None:
    assert leaf, "leaf"


def assert_list(xs: list[int]) -> None:
    assert xs, "xs"


def assert_native_generator(g: Generator) -> None:
    assert g, "g"


def assert_none_literal() -> None:
    assert None, "never"


def assert_empty_list_literal() -> None:
    assert [], "never"


def assert_false_at_end() -> int:
    assert False, "unreachable"  # error


def assert_without_message(n: int) -> None:
    assert n  # error


def assert_tuple_condition(ok: bool) -> None:
    assert (ok, "m")  # error


def assert_plus_message(ok: bool) -> None:
    assert ok, "a" + "b"  # error


def assert_number_message(ok: bool) -> None:
    assert ok, 42  # error


def assert_bytes_message(ok: bool) -> None:
    assert ok, b"x"  # error


def assert_variable_message(ok: bool, text: int) -> None:
    assert ok, text  # error


def assert_repr_placeholder(x: int) -> None:
    assert x, f"{x!r}"  # error


def assert_format_spec(x: float) -> None:
    assert x, f"{x:.2f}"  # error


def assert_self_documenting(x: int) -> None:
    assert x, f"{x=}"  # error


def assert_enum(c: Color) -> None:
    assert c, "color"  # error


def assert_enum_list(cs: list[Color]) -> None:
    assert cs, "colors"  # error


def assert_numpy_generator(g: np.random.Generator) -> None:
    assert g, "rng"  # error


def assert_placeholder_list() -> None:
    assert [None], "m"  # error


def assert_ndarray(a: NDArray[np.float64]) -> None:
    assert a, "array"  # error


def assert_sized_object(b: Bag) -> None:
    assert b, "bag"  # error
