"""A function of another module under a name that models_remedies uses too."""


def ready(n: int) -> int:
    return n - 1
