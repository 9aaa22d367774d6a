"""A signal handler's exception of a class that the front end meets as an
answer elsewhere is no answer: a TypeError or an IndexError raised by a
handler while the front end asks the host for an enum's length, the function
behind a wrapper, a signature or a conformance, or while it writes a note's
form, reaches the caller of the request (as itself, or as the cause of the
refusal of the annotation, signature or conformance test it interrupted, or
as the reason that the check of a class's own special method gives where it
interrupted the reading of that method), and never lets the request end as
it would without the signal.

The signal is raised at counted points of each request (handler_classes),
in a process of its own per class of exception, under a deadline of minutes.
"""

import json
import subprocess
import sys
from pathlib import Path

import pytest

from .cli_run import ENV
from .counted_points import spread
from .handler_classes import KINDS, MOST, OPERATIONS

ROOT = Path(__file__).resolve().parents[2]
DEADLINE = 600


def _run(*args):
    done = subprocess.run([sys.executable, "-m", "tests.robustness.handler_classes", *args], cwd=ROOT,
                          capture_output=True, text=True, env=ENV, timeout=DEADLINE)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_a_handlers_exception_is_no_answer_at_any_point_of_a_request(kind):
    found = _run(kind)
    assert sorted(found) == sorted(OPERATIONS)
    for operation, seen in found.items():
        where = f"{kind} in {operation}"
        assert seen["points"] > 0, where
        assert seen["missed"] == [], f"{where}: the hook did not fire at points {seen['missed'][:10]}"
        assert seen["struck"] + seen["reading_text"] == min(seen["points"], MOST), where
        assert seen["struck"] > 0, where
        assert seen["lost"] == [], f"{where}: taken for an answer at {len(seen['lost'])} points, {seen['lost'][:5]}"
        assert seen["other"] == [], f"{where}: {seen['other'][:3]}"


def test_a_handlers_exception_while_the_reader_is_prepared_leaves_the_reader_in_use():
    # The process's first read prepares the reader of functions' text; a
    # handler's exception in the host's walk of its sample is no sign that
    # the host differs from what the reader builds.
    undisturbed = _run("first-read", "TypeError", "0")
    assert undisturbed["walking"], "the first request walks no sample"
    for point in spread(len(undisturbed["walking"]), 5):
        at = undisturbed["walking"][point - 1]
        seen = _run("first-read", "TypeError", str(at))
        assert seen["fired"] and seen["ran"], at
        assert seen["reader_in_use"] == undisturbed["reader_in_use"], (at, seen)
