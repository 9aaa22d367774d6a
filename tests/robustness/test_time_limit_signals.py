"""A time limit's exception reaches the caller of the call it lands in.

A caller that puts a time limit on its work with a real-time timer whose
signal handler raises learns that the limit struck: whatever the front end is
doing when the handler runs (looking up a function's source, registering a
callee, evaluating annotations, listing instructions), the handler's exception
comes out of that call, as itself or, where it interrupted an annotation's
evaluation, as the cause of that annotation's refusal. It is never swallowed
by a fallback, nor turned into another refusal, and the program stays whole.

Each kind of exception runs in a process of its own (timer_raises) under a
time limit: a `KeyboardInterrupt`, a `TimeoutError` (an `OSError`, which file
lookups take for "no file") and an exception class of the caller's own, each
landing hundreds of times inside compiles of one function, of a model whose
functions call each other and of a decorated function (whose text the front
end reads the host's own way), registrations and reads, with a handler of
another signal set as well.
"""

import json
import os
import random
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from kestrix.program import Program

from . import models_timer as mt
from .cli_run import ENV
from .timer_raises import OPERATIONS

ROOT = Path(__file__).resolve().parents[2]
# Raises that land inside the calls of each operation.
LANDED = 300


def _counts(kind, seed):
    done = subprocess.run([sys.executable, "-m", "tests.robustness.timer_raises", kind, str(LANDED), str(seed)],
                          cwd=ROOT, capture_output=True, text=True, env=ENV, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("kind", ["exception", "timeout", "interrupt"])
def test_a_time_limits_exception_reaches_the_caller_of_the_call_it_lands_in(kind):
    seed = random.randrange(2**32)
    counts = _counts(kind, seed)
    assert sorted(counts) == sorted(OPERATIONS)
    for operation, found in counts.items():
        where = f"{kind} in {operation}, seed {seed}"
        assert found["landed"] == LANDED, f"{where}: {found['landed']} of {found['calls']} calls were interrupted"
        assert found["lost"] == [], f"{where}: lost in {len(found['lost'])} of {LANDED} calls"
        assert found["other"] == [], f"{where}: {found['other'][:3]}"
        assert found["not_whole"] == [], f"{where}: {found['not_whole'][:3]}"
        assert found["reached"] == LANDED


def test_ctrl_c_stops_a_source_lookup_where_it_lands(sigint_raises, monkeypatch):
    """While the front end reads a function's text, a handler set from Python
    is held back, but Python's own Ctrl-C handler is not: its
    KeyboardInterrupt, which no lookup takes for "no file", stops the lookup
    at once and reaches the caller, and the program stays whole."""
    def on_term(signum, frame):
        pass

    real_stat = os.stat
    seen = {"held": 0, "interrupt_handler": None, "went_on": False}

    def stat(*args, **kwargs):
        # The first file check made while the handler of SIGTERM is held.
        if seen["held"] == 0 and signal.getsignal(signal.SIGTERM) is not on_term:
            seen["held"] += 1
            seen["interrupt_handler"] = signal.getsignal(signal.SIGINT)
            signal.raise_signal(signal.SIGINT)
            seen["went_on"] = True
        return real_stat(*args, **kwargs)

    previous = signal.signal(signal.SIGTERM, on_term)
    prog = Program()
    try:
        with monkeypatch.context() as patched:
            patched.setattr(os, "stat", stat)
            with pytest.raises(KeyboardInterrupt):
                prog.compile(mt.step)
    finally:
        signal.signal(signal.SIGTERM, previous)
    assert seen == {"held": 1, "interrupt_handler": signal.default_int_handler, "went_on": False}
    prog.compile(mt.step)
    fresh = Program()
    fresh.compile(mt.step)
    assert [prog.format_function_instructions(name) for name in prog.compiled_functions()] == \
        [fresh.format_function_instructions(name) for name in fresh.compiled_functions()]
