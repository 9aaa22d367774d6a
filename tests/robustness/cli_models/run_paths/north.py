"""A module the model runs from its path, with a helper of a name that the
other one uses too."""


def helper(x: int) -> int:
    return x + 1


def north_step(x: int) -> int:
    return helper(x)
