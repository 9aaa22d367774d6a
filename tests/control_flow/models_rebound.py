"""A model module that binds the names range and enumerate to functions of its own."""


def range(n: int) -> list[int]:  # noqa: A001
    return [n]


def enumerate(xs: list[int]) -> list[int]:  # noqa: A001
    return xs


def loops_over_own_range(n: int) -> int:
    total = 0
    for i in range(n):
        total += i
    return total
