"""Functions read from this file, for the tests of the signal handlers that
a source lookup holds."""


def add(a: int, b: int) -> int:
    return a + b


def scale(x: float, k: float) -> float:
    y = x * k
    if y > 10.0:
        y = y - 1.0
    return y


def count_up(n: int) -> int:
    total = 0
    for i in range(n):
        total = total + i
    return total


def twice(a: int) -> int:
    return add(a, a)


FUNCTIONS = [add, scale, count_up, twice]
