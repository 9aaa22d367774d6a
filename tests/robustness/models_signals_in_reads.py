"""Functions for the tests of signals that arrive while a request reads a
function's text: each request reads a new copy of this file's text, made
just before it; a handler's own requests compile the file itself."""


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


# Refused at its signature: the refusal's note is what reads its text.
def refused(x: str) -> int:
    return 1
