"""A function of the model whose __wrapped__ is a built-in function."""


def f(x: int) -> int:
    return x


f.__wrapped__ = len
