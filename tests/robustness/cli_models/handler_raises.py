"""A model that sets a signal's handler and a profile hook as it loads. The
hook (a `RaiseAt` of counted_points.py) raises the signal at the event of the
run that KX_POINT names (counted from where the model sets it), and the
handler raises what KX_RAISE names. KX_HANDLER names what the model sets as
the handler around its function (the function itself when it is not set).
Without KX_POINT the hook only counts the events; with KX_STEPS it writes the
command line's step of each to that file as the process exits."""

import atexit
import functools
import os
import signal
import sys
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from command_line_steps import StepsSeen  # noqa: E402


class Expired(Exception):
    pass


class Stopped(KeyboardInterrupt):
    pass


RAISED = {
    "own": lambda: Expired("the model's time is up"),
    "timeout": lambda: TimeoutError("time is up"),
    "interrupt": KeyboardInterrupt,
    "interrupt_subclass": lambda: Stopped("stopped"),
    "exit": lambda: SystemExit(7),
    "exit_none": SystemExit,
    "exit_text": lambda: SystemExit("the model stopped the run"),
}


def _on_signal(*args):
    # The signal's number and frame come last, after what a method or a
    # partial puts before them.
    if os.environ["KX_RAISE"] == "timeout":  # a time limit that strikes once
        signal.signal(args[-2], signal.SIG_DFL)
    raise RAISED[os.environ["KX_RAISE"]]()


class _Limit:
    on_signal = _on_signal


class _StaticLimit:
    __call__ = staticmethod(_on_signal)


class _PartialMethodLimit:
    __call__ = functools.partialmethod(_on_signal, "limit")


class _ClassMethodLimit:
    __call__ = classmethod(_on_signal)


class _PartialLimit:
    __call__ = functools.partial(_on_signal, "limit")


def _closing_over_an_empty_cell():
    """A handler of its own that calls `_on_signal`, whose closure holds a
    cell without a value."""
    def on_signal(*args):
        if not args:
            return unset
        return _on_signal(*args)

    return on_signal
    unset = None  # never run: the cell stays empty


# Python calls each of these as it calls the handler, and they call `_on_signal`.
HANDLERS = {
    "function": lambda: _on_signal,
    "lru_cache": lambda: functools.lru_cache(maxsize=None)(_on_signal),
    "bound_method": lambda: _Limit().on_signal,
    "staticmethod_call": _StaticLimit,
    "partialmethod_call": _PartialMethodLimit,
    "classmethod_call": _ClassMethodLimit,
    "partial_call": _PartialLimit,
    "closure": _closing_over_an_empty_cell,
}


@dataclass
class Stock:
    level: float
    orders: int


@functools.lru_cache(maxsize=None)
def rate(days: int) -> float:
    return 1.0 + days / 100.0


def step(s: Stock, days: int) -> float:
    grown = s.level * rate(days) + 0.5
    if grown > 10.0:
        grown = grown - s.orders
    return grown


def grow(s: Stock, days: int) -> float:
    total = 0.0
    for day in range(days):
        total = total + step(s, day)
    return total


def restock(s: Stock, target: float) -> Stock:
    return Stock(max(s.level, target), s.orders + 1)


def settle(start: float, days: int) -> float:
    level = start
    for _ in range(days):
        level = level - 1.0
    return level


signal.signal(signal.SIGUSR1, HANDLERS[os.environ.get("KX_HANDLER", "function")]())
_hook = StepsSeen(int(os.environ["KX_POINT"]) if "KX_POINT" in os.environ else None, signal.SIGUSR1)
if "KX_STEPS" in os.environ:
    atexit.register(_hook.write, os.environ["KX_STEPS"])
sys.setprofile(_hook)
