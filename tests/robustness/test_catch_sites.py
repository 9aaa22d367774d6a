"""Where the front end catches an exception of a class that Python code
raises, a signal handler's exception of that class is taken as docs/python-api.md
says and nowhere else: a ValueError, a subclass of it, a TypeError or a
TimeoutError raised by a handler at any counted point of a request that
walks a wrapper's `__wrapped__` links, makes and registers generated
equality and hashing, reads the signature of a kept helper or of a class's
method, asks a registry whether a class is const, shows a module's name that
is no str, or finds the file of a refused class, reaches the caller as the
very object or, where it interrupted the evaluation of the model's own
annotations or the host's reading of a signature, as the cause of the
refusal that it leads to.

The front end takes it, as it takes the same error of the host or the
model's code there, at these places only: a ValueError (or a subclass)
while a comparison's generated equality or hashing is made or registered is
the cause of the refusal of that comparison; a ValueError (or a subclass)
of a registry asked whether a class is const means "not const"; a TypeError
or ValueError of inspect.signature, or any error of the evaluation of the
annotations, of a class's own special method is the reason of that method's
refusal, which hides it. The other outcomes are at places where Python's own
code takes or replaces the class before the front end sees it, and the one
place where the front end takes a class's missing file; each is named below,
and docs/python-api.md lists them.

The signal is raised at every counted point of each request (catch_sites),
in a process of its own per class of exception, under a deadline of minutes.
"""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from .catch_sites import KINDS, OPERATIONS
from .cli_run import ENV
from .open_waits import OPENAT
from .passed_through_catches import CASES

ROOT = Path(__file__).resolve().parents[2]
DEADLINE = 900

# Where a point's handler exception comes out as the cause of a refusal: the
# evaluation of the model's own annotations (recorded by the runner) and the
# host's reading of a signature.
SIGNATURE = ("inspect", "signature")


# Places where Python's own code replaces the class of the exception
# before the front end sees it, by the frame that does it and the classes it
# takes there; the handler's exception stays along the chain of what comes
# out. Each is listed in docs/python-api.md.
REPLACED_BY_PYTHON = {
    # inspect.Parameter takes a ValueError of the enum lookup of its kind and
    # raises its own ("... is not a valid Parameter.kind").
    ("inspect", "Parameter.__init__"): {"ValueError", "Limit"},
}
# The front end's own take, as docs/python-api.md names it: inspect.getfile's
# TypeError for a class means the class has no file (a built-in class).
TAKEN_AS_NO_FILE = ("inspect", "getfile")

# The kinds of a ValueError, which the generated chains and the constness
# question take.
VALUE_ERRORS = {"ValueError", "Limit"}
# The refusals of a comparison whose generated equality or hashing could not
# be made or registered.
CHAIN_REFUSALS = ("(generated equality): ", "(generated hash): ")
# The registry of the caller's own that answers whether a class is const.
ASKED_WHETHER_CONST = ("__main__", "ConstRegistry.is_class_const")


def _run(kind):
    done = subprocess.run([sys.executable, "-m", "tests.robustness.catch_sites", kind], cwd=ROOT,
                          capture_output=True, text=True, env=ENV, timeout=DEADLINE)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def _judged(kind, point):
    """Why the outcome at `point` is the one documented, or None."""
    stack = [tuple(frame) for frame in point["stack"]]
    if point["as_cause"] and (point["model_hints"] or SIGNATURE in stack):
        return "cause"
    if point["taken_by_check"]:
        return "reason of a special method's refusal"
    if kind in VALUE_ERRORS and point["direct_cause"] and any(text in point["caught"] for text in CHAIN_REFUSALS):
        return "cause of the comparison's refusal"
    if kind in VALUE_ERRORS and point["caught"] is None and ASKED_WHETHER_CONST in stack:
        return "not const"
    if point["in_chain"] and any(kind in REPLACED_BY_PYTHON.get(frame, ()) for frame in stack):
        return "replaced by Python"
    if point["ignored"]:
        # Raised where Python frees an object (the generator of
        # ast.iter_fields that inspect's search for a class's line leaves
        # behind, up to 3.12): Python reports it as ignored and drops it.
        return "ignored by Python"
    if kind == "TypeError" and TAKEN_AS_NO_FILE in stack:
        return "no file"
    return None


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_a_handlers_exception_at_a_catch_site_reaches_the_caller(kind):
    found = _run(kind)
    assert sorted(found) == sorted(OPERATIONS)
    for operation, seen in found.items():
        where = f"{kind} in {operation}"
        assert seen["points"] > 0 and seen["struck"] == seen["points"], where
        assert seen["missed"] == [] and seen["silent"] == [], where
        undocumented = [p for p in seen["otherwise"] if _judged(kind, p) is None]
        shown = [dict(p, stack=p["stack"][:6]) for p in undocumented[:3]]
        assert undocumented == [], f"{where}: {len(undocumented)} points, {shown}"


@pytest.mark.skipif(OPENAT is None or not Path("/proc/self/task").is_dir() or not hasattr(os, "mkfifo"),
                    reason="reads /proc of Linux")
@pytest.mark.parametrize("case", list(CASES))
def test_a_handlers_exception_that_the_front_end_passed_through_is_taken_nowhere(tmp_path, case):
    # The handler raised a ValueError where the front end ran the handlers
    # itself (passed_through_catches): no catch takes it for an answer.
    try:
        done = subprocess.run([sys.executable, "-m", "tests.robustness.passed_through_catches", case, str(tmp_path)],
                              capture_output=True, text=True, cwd=ROOT, env=ENV, timeout=120,
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as expired:
        pytest.fail(f"the script did not end within 120 s: {expired.stderr}")
    assert (done.returncode, done.stdout) == (0, "Limit True\n"), done.stderr
