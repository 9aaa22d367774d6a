"""A request leaves the process's signal handlers as the program set them, at
every point of a request that reads a function's text for the first time.

Four kinds of such requests (cold_requests): a function of a file written
and imported just before, a refused function whose refusal's note reads its
text, a function whose text is only in the line cache, and a function of a
module that a loader of generated code made. At counted points of each
(untouched_points, in a process of its own under a deadline of minutes):
a handler finds itself and the program's other handlers where it looks them
up; unittest's Ctrl-C handling marks the run to stop and lets the request
finish; a handler that a handler kept or chained during the request works
after it; another thread never finds a handler the program did not set; and
what a handler raises reaches the caller as itself, the program left whole.
"""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from .cli_run import ENV
from .cold_requests import KINDS
from .untouched_points import ALL_CHECKS, MOST

ROOT = Path(__file__).resolve().parents[2]
DEADLINE = 300

pytestmark = pytest.mark.skipif(not hasattr(os, "fork"), reason="POSIX signals")

REFUSAL = "Unsupported parameter type: <class 'str'> (parameter 'x' in function 'refused')"
# The refused function's line in the model (models_untouched.py).
REFUSED_LINE = next(number for number, line in
                    enumerate((Path(__file__).with_name("models_untouched.py")).read_text().splitlines(), 1)
                    if line.startswith("def refused("))


def _quiet(kind):
    """What a request of the kind gives when no signal comes."""
    if kind != "refused-note":
        return ["step$Int"]
    return [REFUSAL, [f"In function 'refused' ({{place}}), line {REFUSED_LINE}: the function is defined here\n"
                      f"  Line {REFUSED_LINE}: def refused(x: str) -> int:",
                      "Morvel compilation failed. For the language rules and supported constructs, see "
                      "https://kestrix.example/docs/reference/language-reference/"]]


def _described(wrong):
    return "; ".join(f"{what}: {len(points)} points {points[:8]}" if points else what
                     for what, points in sorted(wrong.items()))


@pytest.mark.parametrize("kind", sorted(KINDS))
@pytest.mark.parametrize("check", ALL_CHECKS)
def test_each_point_of_a_cold_request_leaves_the_handlers_as_the_program_set_them(check, kind):
    try:
        done = subprocess.run([sys.executable, "-m", "tests.robustness.untouched_points", check, kind], cwd=ROOT,
                              capture_output=True, text=True, env=ENV, timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{check} on {kind} was still running after {DEADLINE} s")
    assert done.returncode == 0, done.stderr
    found = json.loads(done.stdout)
    assert found["quiet"] == _quiet(kind)
    assert found["points"] > 0
    assert found["missed"] == [], f"the hook did not fire at points {found['missed'][:10]}"
    assert found["struck"] == min(found["points"], MOST)
    assert found["wrong"] == {}, f"of {found['struck']} points: {_described(found['wrong'])}"
