"""Calls of int() from a module that defines no `int` of its own, compiled in
the same program as a module whose user function is named `int`."""


def cast_here(x: float) -> int:
    return int(x)
