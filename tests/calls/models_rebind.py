"""A module that rebinds the names of built-ins."""

int = 5  # noqa: A001


def max(a: float, b: float) -> float:  # noqa: A001
    return a if a > b else b


def rebound_int(x: float) -> None:
    y = int(x)  # noqa: F841


def own_max(a: float, b: float) -> float:
    return max(a, b)
