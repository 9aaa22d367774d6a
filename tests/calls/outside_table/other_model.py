"""Another model with a function named as one of shop_model's."""


def doubled(n: int) -> int:
    return n + 100


def uses_doubled(n: int) -> int:
    return doubled(n)
