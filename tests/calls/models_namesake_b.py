"""A helper named like the one of models_namesake_a, with another body."""


def helper(n: int) -> int:
    return n * 100


def use_helper_here(n: int) -> int:
    return helper(n) + 1
