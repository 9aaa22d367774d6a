"""No function whose parameters all carry annotations."""


def grow(x, rate):
    return x * rate
