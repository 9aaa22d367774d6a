"""A model that sets a signal's handler and a profile hook as it loads. The
hook (a `RaiseAt` of counted_points.py) raises the signal at the event of the
run that KX_POINT names (counted from where the model sets it), and the
handler raises what KX_RAISE names. Without KX_POINT the hook only counts the
events; with KX_STEPS it writes the command line's step of each to that file
as the process exits."""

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


def _on_signal(signum, frame):
    if os.environ["KX_RAISE"] == "timeout":  # a time limit that strikes once
        signal.signal(signum, signal.SIG_DFL)
    raise RAISED[os.environ["KX_RAISE"]]()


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


signal.signal(signal.SIGUSR1, _on_signal)
_hook = StepsSeen(int(os.environ["KX_POINT"]) if "KX_POINT" in os.environ else None, signal.SIGUSR1)
if "KX_STEPS" in os.environ:
    atexit.register(_hook.write, os.environ["KX_STEPS"])
sys.setprofile(_hook)
