"""A private function the compiler refuses, reached only through public
second names of it: no function of the run holds the fault."""


def _rate(x: int) -> int:
    table = {1: 2}
    return x


first_rate = _rate
second_rate = _rate


def through_first(x: int) -> int:
    return first_rate(x)


def through_second(x: int) -> int:
    return second_rate(x) + 1
