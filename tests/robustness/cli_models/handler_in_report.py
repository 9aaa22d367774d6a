"""A model whose functions are refused with exceptions of its own code, each
reported with its frames and their source lines: a metaclass's `__eq__` raises
while the front end compares the class, and an annotation calls a function of
the model that raises (shown under the refusal it causes).

As it loads, the model sets a signal's handler and a profile hook (a
`StepsSeen` of command_line_steps.py), which raises the signal at the event
of the run that KX_POINT names; the handler raises an exception of the class
that KX_RAISE names, once. Without KX_POINT the hook only counts the events;
with KX_STEPS it writes the command line's step of each to that file as the
process exits."""

import atexit
import builtins
import os
import signal
import sys
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from command_line_steps import StepsSeen  # noqa: E402

LOADED = False


def _on_signal(signum, frame):
    signal.signal(signum, signal.SIG_DFL)  # a time limit that strikes once
    raise getattr(builtins, os.environ["KX_RAISE"])("time is up")


class Untouchable(RuntimeError):
    pass


class RateError(Exception):
    pass


class Touchy(type):
    def __eq__(cls, other):
        if LOADED:
            raise Untouchable("Touchy classes cannot be compared")
        return cls is other

    __hash__ = type.__hash__


@dataclass
class Shop(metaclass=Touchy):
    stock: int


def restock(s: Shop) -> int:
    return s.stock + 1


def _rate() -> float:
    raise RateError("no rate today")


def tax(x: "_rate()") -> float:
    return x * 0.2


def net(x: float) -> float:
    return x * 0.8


LOADED = True

signal.signal(signal.SIGUSR1, _on_signal)
_hook = StepsSeen(int(os.environ["KX_POINT"]) if "KX_POINT" in os.environ else None, signal.SIGUSR1)
if "KX_STEPS" in os.environ:
    atexit.register(_hook.write, os.environ["KX_STEPS"])
sys.setprofile(_hook)
