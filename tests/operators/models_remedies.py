"""Chained comparisons, which are refused, beside the single comparisons
joined by `and` that the refusal's note suggests."""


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
    if lo + 1 < len(xs) and len(xs) <= hi * 2:
        return True
    return False
