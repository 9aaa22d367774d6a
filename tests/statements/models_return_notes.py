"""Returns of one value where the signature expects several, which are
refused, beside the unpacking that the refusal's note suggests."""

from dataclasses import dataclass


@dataclass
class Span:
    lo: int
    hi: int

    def bounds(self) -> tuple[int, int]:
        return self.lo, self.hi


def pair(xs: list[int]) -> tuple[int, int]:
    return xs[0], xs[1]


def triple(xs: list[int]) -> tuple[int, int, float]:
    return xs[0], xs[1], 0.5


def pair_returned(xs: list[int]) -> tuple[int, int]:
    return pair(xs)  # error


def pair_returned_remedy(xs: list[int]) -> tuple[int, int]:
    a, b = pair(xs)
    return a, b


def names_in_use(a: list[int]) -> tuple[int, int]:
    b = len(a)
    if b > 1:
        return pair(a)  # error
    return b, b


def names_in_use_remedy(a: list[int]) -> tuple[int, int]:
    b = len(a)
    if b > 1:
        c, d = pair(a)
        return c, d
    return b, b


def triple_returned(xs: list[int]) -> tuple[int, int, float]:
    return triple(xs)  # error


def triple_returned_remedy(xs: list[int]) -> tuple[int, int, float]:
    a, b, c = triple(xs)
    return a, b, c


def method_returned(s: Span) -> tuple[int, int]:
    return s.bounds()  # error


def method_returned_remedy(s: Span) -> tuple[int, int]:
    a, b = s.bounds()
    return a, b


def one_value_for_two(x: int) -> tuple[int, int]:
    return x  # error


def three_values_for_two(xs: list[int]) -> tuple[int, int]:
    return triple(xs)  # error


def unknown_value_for_two(xs: list[int]) -> tuple[int, int]:
    return missing(xs)  # error  # noqa: F821
