"""A second module the model runs from its path, with a helper of the name
that the first one uses."""


def helper(x: int) -> int:
    return x + 2


def south_step(x: int) -> int:
    return helper(x)
