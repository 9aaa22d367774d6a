"""A model that fails while Python runs it: a value computed at import divides by zero."""


def rate(days: int) -> float:
    return 1.0 / days


FIRST_RATE = rate(0)


def step(x: int) -> int:
    return x
