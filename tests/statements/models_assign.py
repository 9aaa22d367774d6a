"""Morvel functions exercising plain, tuple and annotated assignment."""

from dataclasses import dataclass
from typing import Annotated

from kestrix.modelling import Const


@dataclass
class Leaf:
    value: int


def new_from_param(a: int) -> int:
    y = a
    return y


def new_from_float_param(a: float) -> float:
    y = a
    return y


def self_assign(a: int) -> int:
    x = a
    x = x
    return x


def int_into_float_var(a: int) -> float:
    x: float = 0.5
    x = a
    return x


def literal_declared_float() -> float:
    x: float = 1
    return x


def bool_into_int_var(b: bool) -> int:
    n: int = 0
    n = b
    return n


def none_declared_optional() -> int:
    leaf: Leaf | None = None
    return 0


def optional_into_definite(o: Leaf | None) -> int:
    leaf: Leaf = o
    return leaf.value


def definite_into_optional(o: Leaf) -> int:
    leaf: Leaf | None = o
    return 0


def empty_list_declared() -> int:
    xs: list[int] = []
    return 0


def list_literal_declared_float() -> int:
    xs: list[float] = [1, 2]
    return 0


def list_literal_with_var(n: int) -> int:
    xs: list[float] = [n, 2]
    return 0


def nested_list_literal() -> int:
    m: list[list[float]] = [[1], [2, 3]]
    return 0


def nested_literal_cast(n: int) -> int:
    m: list[list[float]] = [[n]]
    return 0


def nested_literal_casts_in_every_row(n: int, k: int) -> int:
    m: list[list[float]] = [[n, 1], [2, k], [n]]
    return 0


def branch_literal_conversion(n: int, c: bool) -> list[float]:
    xs = [n] if c else [2.5]
    return xs


def param_shared_list(xs: list[int]) -> int:
    ys = xs
    return 0


def const_list_copy(c: Annotated[list[int], Const()]) -> int:
    x = c
    return 0


def parenthesised_annotated_name() -> int:
    (x): int = 5
    return x


def write_parameter(p: int) -> int:
    p = 1  # error
    return p


def infer_from_none() -> None:
    x = None  # error


def infer_from_empty_list() -> None:
    x = []  # error


def infer_from_placeholder_list() -> None:
    x = [None]  # error


def chained_targets() -> None:
    a = b = 0  # error


def nested_unpacking() -> None:
    a, (b, c) = 1  # error


def empty_tuple_target() -> None:
    () = 1  # error


def list_display_target() -> None:
    [a, b] = 1  # error


def unpack_count_mismatch() -> None:
    a, b = 1  # error


def value_before_target() -> None:
    x = x + 1  # error


def redeclared_variable() -> None:
    x: int = 1
    x: int = 2  # error


def redeclared_parameter(x: int) -> None:
    x: int = 1  # error


def annotated_field(leaf: Leaf) -> None:
    leaf.value: int = 1  # error


def annotated_field_without_value(leaf: Leaf) -> None:
    leaf.value: int  # error


def annotated_without_value() -> None:
    count: float  # error


def annotated_unknown_type() -> None:
    x: Undefined = 1  # error  # noqa: F821


def float_into_int_variable() -> None:
    n: int = 2.5  # error


def float_into_argument_named_variable() -> None:
    argument_count: int = 2.5  # error


def reassign_mismatch() -> None:
    x: int = 1
    x = 2.5  # error


def none_into_definite() -> None:
    leaf: Leaf = None  # error


def list_element_widening(xs: list[int]) -> None:
    ys: list[float] = xs  # error


def literal_list_of_lists_to_flat() -> None:
    xs: list[int] = [[1]]  # error


def scalar_into_nested_list() -> None:
    m: list[list[int]] = [1]  # error


def partial_literal_untouched() -> None:
    m: list[list[float]] = [[1], []]  # error


# A refusal of the value's fitting names the statement's first line, even when
# the value stands on a later one.


def float_into_annotated_int_over_lines() -> None:
    x: int = (  # error
        2.5
    )


def starred_target(xs: list[int]) -> None:
    *a, = xs  # error


def single_element_tuple_target(n: int) -> int:
    (a,) = n
    return a


class ModelsOwnError(ValueError):
    """A ValueError of the model's own class."""


class ReadsBadly:
    """An annotation object whose origin, read as its type is worked out,
    raises a new error of the class it was given, and keeps what it raised."""

    def __init__(self, error_class):
        self.error_class = error_class
        self.raised = []

    @property
    def __origin__(self):
        self.raised.append(self.error_class("no origin here"))
        raise self.raised[-1]


BAD_VALUE = ReadsBadly(ValueError)
BAD_OWN = ReadsBadly(ModelsOwnError)
BAD_LOOKUP = ReadsBadly(LookupError)


def annotated_bad_value(a: int) -> int:
    x: BAD_VALUE = a  # error
    return x


def annotated_bad_own(a: int) -> int:
    x: BAD_OWN = a  # error
    return x


def annotated_bad_lookup(a: int) -> int:
    x: BAD_LOOKUP = a
    return x
