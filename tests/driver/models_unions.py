"""A function with two union-typed parameters."""


def mix(a: int | float, b: int | float) -> float:
    return a * 1.5 + b
