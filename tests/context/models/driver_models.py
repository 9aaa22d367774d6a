"""Morvel functions for the function driver, compiled end to end."""


def empty_procedure() -> None:
    pass


def empty_function() -> int:
    pass


def identity(a: int) -> int:
    return a


def locals_and_temps(a: int, b: float) -> float:
    x = a + 1
    x = x * 2
    return x + b


def procedure_with_work(a: int) -> None:
    x = a + 1


def explicit_return(a: int) -> None:
    x = a
    return


def dead_after_return(a: int) -> int:
    return a
    y = 2


def procedure_dead_end(a: int) -> None:
    return
    x = a


def pick(c: bool, a: int, b: int) -> int:
    return a if c else b


def chain(a: bool, b: bool, c: bool) -> bool:
    return a and b or c


def nested_pick(c: bool, d: bool, a: int) -> int:
    return (a if d else 1) if c else 2


def every_value(a: int, f: float, xs: list[int]) -> bool:
    y = -a
    z = f / 2.0
    w = a // 3 % 2 ** 2
    ys = xs + [a]
    ok = a in xs and not (a > 5) and a != 3
    return ok or z < f


def missing_value(flag: bool) -> int:
    x = 1 if flag else 2


def nested_empty_literal() -> None:
    [[]]


def none_literal() -> None:
    [None, None]
