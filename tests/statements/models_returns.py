"""Morvel functions exercising return statements."""

from dataclasses import dataclass


@dataclass
class Node:
    value: int


def bare_return() -> None:
    return


def return_none() -> None:
    return None


def return_parenthesised_none() -> None:
    return (None)


def return_variable(x: int) -> int:
    return x


def return_widened(i: int, y: float) -> tuple[float, float]:
    return i, y


def return_list_literal(n: int) -> tuple[int, list[float]]:
    return n, [1, 2]


def return_none_optional() -> Node | None:
    return None


def return_constant_as_float() -> float:
    return 1


def value_in_procedure() -> None:
    return 0  # error


def tuple_in_procedure() -> None:
    return None, None  # error


def empty_tuple_in_procedure() -> None:
    return ()  # error


def missing_value() -> int:
    return  # error


def missing_values() -> tuple[int, list[float]]:
    return  # error


def empty_tuple_for_two() -> tuple[int, int]:
    return ()  # error


def three_for_two() -> tuple[int, int]:
    return 1, 2, 3  # error


def float_for_int() -> int:
    return 2.5  # error


def none_for_int() -> int:
    return None  # error


def mismatch_in_second_value() -> tuple[int, int]:
    return (1,
            2.5)  # error


def nested_literal_with_typed_empty_row() -> list[list[float]]:
    # The literal typed its [] row as list[Int] when it was built; that row is
    # no longer an untyped [] and cannot be retyped, so the literal is kept.
    return [[1], []]  # error


def nothing() -> None:
    pass


def pair() -> tuple[int, int]:
    return 1, 2


# The value counts are compared before any value is compiled: the call in a
# procedure is never compiled, and the call for two values only to tell the
# refusal's note, which the refusal follows at once.


def call_in_procedure() -> None:
    return nothing()  # error


def call_for_two() -> tuple[int, int]:
    return pair()  # error


def variable_in_procedure(n: int) -> None:
    return n  # error
