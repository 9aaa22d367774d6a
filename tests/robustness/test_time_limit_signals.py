"""A time limit's exception reaches the caller of the call it lands in.

A caller that puts a time limit on its work with a signal whose handler raises
learns that the limit struck: whatever the front end is doing when the handler
runs (reading a function's text, registering a callee, a class or an
enum, evaluating annotations, building a refusal, listing instructions), the
handler's exception comes out of that call, as itself or, where it interrupted
an annotation's evaluation, as the cause of that annotation's refusal. It is
never swallowed by a fallback, nor turned into another refusal, and the
program stays whole.

The signal is raised at counted points of each call (timer_raises), every one
of them up to a bound, so that each point is struck on any machine, however
busy. Each kind of exception runs in a process of its own, under a deadline of
minutes: an exception class of the caller's own, a `TimeoutError` (an
`OSError`, which file lookups take for "no file"), `KeyboardInterrupt`, a
subclass of it, and `SystemExit`, with a handler of another signal set as well.
"""

import json
import subprocess
import sys
from pathlib import Path

import pytest

from .cli_run import ENV
from .timer_raises import KINDS, MOST, OPERATIONS

ROOT = Path(__file__).resolve().parents[2]


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_a_time_limits_exception_reaches_the_caller_at_every_point_of_a_call(kind):
    done = subprocess.run([sys.executable, "-m", "tests.robustness.timer_raises", kind],
                          cwd=ROOT, capture_output=True, text=True, env=ENV, timeout=600)
    assert done.returncode == 0, done.stderr
    found = json.loads(done.stdout)
    assert sorted(found) == sorted(OPERATIONS)
    for operation, seen in found.items():
        where = f"{kind} in {operation}"
        assert seen["points"] > 0, where
        assert seen["missed"] == [], f"{where}: the hook did not fire at points {seen['missed'][:10]}"
        assert seen["struck"] == min(seen["points"], MOST), where
        assert seen["lost"] == [], f"{where}: lost at {len(seen['lost'])} points, {seen['lost'][:10]}"
        assert seen["other"] == [], f"{where}: {seen['other'][:3]}"
        assert seen["not_whole"] == [], f"{where}: {seen['not_whole'][:3]}"

