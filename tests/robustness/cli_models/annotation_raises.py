"""An annotation whose evaluation calls code of the model that raises."""


class RateError(Exception):
    pass


def _rate() -> float:
    raise RateError("no rate today")


def tax(x: "_rate()") -> float:
    return x * 0.2


def net(x: float) -> float:
    return x * 0.8
