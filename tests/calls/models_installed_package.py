"""Calls into `mylib`, a modeller's package installed where installed packages
lie (the tests put it there before importing this module)."""

import mylib
from mylib import double


def doubled_plus_one(x: int) -> int:
    return double(x) + 1


def quadrupled(x: int) -> int:
    return mylib.double(mylib.double(x))


def noted(x: int) -> int:
    mylib.note(x)
    return x


def tripled(x: int) -> int:
    return mylib.untyped(x)


def summed(x: int) -> int:
    return mylib.half_typed(x, 1)


def constant_plus(x: int) -> int:
    return mylib.constant() + x


def doubled_and_tripled(x: int) -> int:
    return double(x) + mylib.untyped(x)


def cleared(x: int) -> int:
    mylib.CACHE.clear()
    return x


def sized(x: int) -> int:
    return mylib.CACHE.size(x)


def reset_in_package(x: int) -> int:
    return mylib.reset(x)


def described_plus(x: int) -> int:
    return mylib.described(x) + 1
