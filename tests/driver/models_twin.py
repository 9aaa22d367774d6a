"""A second module with a function named like one of models_ok."""


def pick(x: int | float) -> float:
    return x * 2.0


def other_name(x: int) -> float:
    return x * 3.0
