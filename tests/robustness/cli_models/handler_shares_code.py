"""A model whose signal's handler and whose metaclass's `__eq__` are made by
one decorator: two wrappers of the same code, each around a function of its
own. Once the model has loaded, comparing a class of the metaclass raises an
exception of the model's own (`Untouchable`, raised while handling the
`LookupError` of the comparison), which is no exception of the handler.
KX_HANDLER=function sets the handler's function itself instead.

With KX_RAISE set, the model's profile hook raises the handler's signal as
the front end first compares such a class, at the call of `_same`: the
handler raises what KX_RAISE names there, and the model's `__eq__` takes it
for a failed comparison too and raises `Untouchable` while handling it."""

import functools
import os
import signal
import sys
from dataclasses import dataclass

LOADED = False


class Expired(Exception):
    pass


class Untouchable(RuntimeError):
    pass


RAISED = {
    "own": lambda: Expired("the model's time is up"),
    "timeout": lambda: TimeoutError("time is up"),
}


def _guarded(function):
    @functools.wraps(function)
    def wrapper(*args):
        return function(*args)

    return wrapper


def _same(cls, other):
    if LOADED:
        raise LookupError("classes are not compared once the model has loaded")
    return cls is other


def _compare(cls, other):
    try:
        return _same(cls, other)
    except Exception:
        raise Untouchable("Touchy classes cannot be compared")


def _on_signal(signum, frame):
    raise RAISED[os.environ["KX_RAISE"]]()


class Touchy(type):
    __eq__ = _guarded(_compare)
    __hash__ = type.__hash__


@dataclass
class Shop(metaclass=Touchy):
    stock: int


def restock(s: Shop) -> int:
    return s.stock + 1


def step(x: int) -> int:
    return x + 1


def settle(start: float, days: int) -> float:
    level = start
    for _ in range(days):
        level = level - 1.0
    return level


def _at_first_comparison(frame, event, arg):
    if event == "call" and frame.f_code is _same.__code__:
        sys.setprofile(None)
        signal.raise_signal(signal.SIGUSR1)


signal.signal(signal.SIGUSR1, _on_signal if os.environ.get("KX_HANDLER") == "function" else _guarded(_on_signal))
LOADED = True
if "KX_RAISE" in os.environ:
    sys.setprofile(_at_first_comparison)
