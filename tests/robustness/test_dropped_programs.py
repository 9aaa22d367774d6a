"""A program that goes runs no Python code of the front end, so a time
limit that strikes while one goes reaches the caller.

Fresh programs holding generated equality and hashing modules are made and
compiled in a loop under a one-shot limit of up to 2 ms (dropped_programs),
until the limit has struck a number of times, in a process of its own under a
deadline of minutes: every run of the limit's handler reaches the loop, and
nothing is printed on standard error (Python prints there an exception that
it drops in code run as an object goes). And the
profile hook, which sees every call of Python code, sees none while such a
program goes, its generated modules leaving the module table.
"""

import gc
import json
import subprocess
import sys
import weakref
from pathlib import Path

import pytest

from kestrix.interpreter import generated_eq, generated_hash
from kestrix.program import Program

from . import models_dropped as md
from .cli_run import ENV

ROOT = Path(__file__).resolve().parents[2]
STRIKES = 2500
DEADLINE = 600


def test_a_time_limit_that_strikes_while_programs_go_reaches_the_loop():
    done = subprocess.run([sys.executable, "-m", "tests.robustness.dropped_programs", str(STRIKES)], cwd=ROOT,
                          capture_output=True, text=True, env=ENV, timeout=DEADLINE)
    assert done.returncode == 0, done.stderr
    found = json.loads(done.stdout)
    assert found["other"] == [], found
    assert found["caught"] == found["raised"] == STRIKES, (found, done.stderr[:2000])
    assert found["caught"] + found["compiled"] == found["rounds"], found
    assert done.stderr == ""


@pytest.mark.parametrize("held_in_a_cycle", [False, True], ids=["freed as it is dropped", "freed by the collector"])
def test_a_program_with_generated_modules_goes_showing_the_profile_hook_no_code_of_ours(held_in_a_cycle):
    prog = Program()
    prog.compile(md.same_lot)
    registry = prog._dataclass_registry
    # In the module table, as a call outside a request leaves them: the
    # registry's going takes them out.
    names = [generated_eq._module_for(registry).__name__, generated_hash._module_for(registry).__name__]
    registry_gone = weakref.ref(registry)
    del registry
    holder = [prog]
    if held_in_a_cycle:
        holder.append(holder)
    del prog
    gc.collect()  # nothing else is left for the collector to free below
    events = []

    def drop():
        holder.clear()
        gc.collect()

    # The events of this test's own calls (list.clear, gc.collect, sys.setprofile) are left out.
    own = {drop.__code__, sys._getframe().f_code}

    def hook(frame, event, arg):
        if frame.f_code not in own:
            events.append((frame.f_code.co_filename, frame.f_code.co_name, event))

    # The collector's callbacks are the test process's own (Hypothesis keeps
    # one): set aside while the program goes, and put back.
    callbacks = gc.callbacks[:]
    gc.callbacks.clear()
    previous = sys.getprofile()
    sys.setprofile(hook)
    try:
        drop()
    finally:
        sys.setprofile(previous)
        gc.callbacks[:] = callbacks
    assert registry_gone() is None
    assert events == []
    assert [name in sys.modules for name in names] == [False, False]


def test_refused_requests_that_made_a_generated_module_leave_no_reference_behind():
    # Each refused request makes the equality module and its undo takes it
    # away again; the module a later request makes leaves the table as the
    # registry goes, through the one reference the first one set.
    prog = Program()
    registry = prog._dataclass_registry
    references = []
    for _ in range(3):
        with pytest.raises(ValueError, match="no_such_name"):
            prog.compile(md.compares_then_refused)
        assert not hasattr(registry, "_generated_eq_module")
        references.append(weakref.getweakrefcount(registry))
    assert references == [1, 1, 1]
    prog.compile(md.same_lot)
    name = generated_eq._module_for(registry).__name__
    assert weakref.getweakrefcount(registry) == 2  # and the hashing module's
    registry_gone = weakref.ref(registry)
    del registry, prog
    gc.collect()
    assert registry_gone() is None
    assert name not in sys.modules


KEPT_TO_THE_END = """
import sys
from kestrix.interpreter import generated_eq
from kestrix.program import Program
from tests.robustness import models_dropped as md

prog = Program()
prog.compile(md.same_lot)
generated_eq._module_for(prog._dataclass_registry)  # in the module table, as a call outside a request leaves it
# Held through sys alone, in a cycle: freed by the interpreter's last
# collection, once it has cleared its module table.
kept = [prog]
kept.append(kept)
sys.kx_kept = kept
print("compiled")
"""


def test_a_program_freed_as_the_interpreter_finalizes_ends_the_process_cleanly():
    done = subprocess.run([sys.executable, "-c", KEPT_TO_THE_END], cwd=ROOT, capture_output=True, text=True, env=ENV,
                          timeout=DEADLINE)
    assert (done.returncode, done.stdout, done.stderr) == (0, "compiled\n", "")
