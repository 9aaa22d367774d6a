"""Chained comparisons, which are refused, beside the single comparisons
joined by `and` that the refusal's note suggests: an operand the chain shares
that is more than a name, a constant or an attribute is assigned to a
variable first, with the operands before it that are more than a name or a
constant."""

from dataclasses import dataclass


def in_range(lo: int, x: int, hi: int) -> bool:
    return lo <= x < hi


def in_range_remedy(lo: int, x: int, hi: int) -> bool:
    return lo <= x and x < hi


def all_equal(a: int, b: int, c: int) -> bool:
    return a == b == c


def all_equal_remedy(a: int, b: int, c: int) -> bool:
    return a == b and b == c


def increasing(a: int, b: int, c: int, d: int) -> bool:
    return a < b < c < d


def increasing_remedy(a: int, b: int, c: int, d: int) -> bool:
    return a < b and b < c and c < d


def between_sums(xs: list[int], lo: int, hi: int) -> bool:
    if lo + 1 < len(xs) <= hi * 2:
        return True
    return False


def between_sums_remedy(xs: list[int], lo: int, hi: int) -> bool:
    v = lo + 1
    w = len(xs)
    if v < w and w <= hi * 2:
        return True
    return False


def popped_in_range(xs: list[int]) -> bool:
    return 0 < xs.pop() < 5


def popped_in_range_remedy(xs: list[int]) -> bool:
    v = xs.pop()
    return 0 < v and v < 5


def popped_with_names_taken(v: int, xs: list[int]) -> bool:
    ok = v < xs.pop() < 5
    w = 2.5
    return ok and w > 0.0


def popped_with_names_taken_remedy(v: int, xs: list[int]) -> bool:
    v1 = xs.pop()
    ok = v < v1 and v1 < 5
    w = 2.5
    return ok and w > 0.0


def length_below_popped(xs: list[int]) -> bool:
    return len(xs) < xs.pop() < 10


def length_below_popped_remedy(xs: list[int]) -> bool:
    v = len(xs)
    w = xs.pop()
    return v < w and w < 10


def item_in_range(xs: list[int], i: int) -> bool:
    return -1 < xs[i] <= 5


def item_in_range_remedy(xs: list[int], i: int) -> bool:
    v = xs[i]
    return -1 < v and v <= 5


@dataclass
class Box:
    x: int


@dataclass
class Crate:
    box: Box


def field_in_range(c: Crate) -> bool:
    return 0 < c.box.x < 5


def field_in_range_remedy(c: Crate) -> bool:
    return 0 < c.box.x and c.box.x < 5


def popped_third(a: int, b: int, xs: list[int]) -> bool:
    return a < b < xs.pop() < 5
