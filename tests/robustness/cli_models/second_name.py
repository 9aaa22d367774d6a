"""A function the compiler refuses, reached through its own name and through
a second name the model gives it."""


def rate(x: int) -> int:
    table = {1: 2}
    return x


second_rate = rate


def through_alias(x: int) -> int:
    return second_rate(x)


def direct(x: int) -> int:
    return rate(x) + 1
