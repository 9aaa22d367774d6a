"""A helper and a caller of it; models_namesake_b has a helper of the same name."""


def helper(n: int) -> int:
    return n + 1


def use_helper(n: int) -> int:
    return helper(n)
