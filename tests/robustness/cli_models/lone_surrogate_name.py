"""A function whose __name__ holds a lone surrogate, and a function that
calls it by the name the model gives it."""


def odd(x: int) -> int:
    return x + 1


odd.__name__ = "o\ud800dd"


def uses_odd(x: int) -> int:
    return odd(x)
