"""A signal handler's exception raised while conforms() decides an
implements() test, at each counted point inside that call.

The front end cannot tell who raised what comes out of conforms() where
Python ran the handler: a TypeError or a ValueError (or one of a subclass of
either) becomes the cause of the conformance error, as one that conforms()
raises itself would; an exception of any other class (a time limit's
TimeoutError, Ctrl-C's KeyboardInterrupt) reaches the caller as itself. Where
the front end ran the handler itself (a read of a function's text that the
model's code asked for inside conforms(), blocked until the signal came), the
handler's exception is passed through, and reaches the caller as itself,
whatever its class.
"""

import os
import signal
import subprocess
import sys
import traceback
from pathlib import Path

import pytest

from kestrix.modelling import conformance
from kestrix.program import Program

from . import models_handler_classes as m
from .cli_run import ENV
from .counted_points import ActAt, run_at, run_with
from .open_waits import OPENAT

ROOT = Path(__file__).resolve().parents[2]
DEADLINE = 120


class _OwnValueError(ValueError):
    pass


def _in_conforms(frame):
    return any(f.f_code is conformance.conforms.__code__ for f, _ in traceback.walk_stack(frame))


class _Inside(ActAt):
    """A profile hook that only counts, and keeps the points at which
    conforms() is running."""

    def __init__(self):
        super().__init__(None)
        self.inside = []

    def __call__(self, frame, event, arg):
        super().__call__(frame, event, arg)
        if _in_conforms(frame):
            self.inside.append(self.seen)


class _Raises:
    """The handler of SIGALRM: raises a new exception of `kind`, and keeps it
    and whether it ran inside conforms()."""

    def __init__(self, kind):
        self.kind = kind
        self.raised = None
        self.in_conforms = None

    def __call__(self, signum, frame):
        self.in_conforms = _in_conforms(frame)
        self.raised = self.kind("raised by the handler")
        raise self.raised


@pytest.fixture
def handler():
    """Sets a handler of SIGALRM for the test; what was set before is put back."""
    def set_handler(kind):
        raising = _Raises(kind)
        signal.signal(signal.SIGALRM, raising)
        return raising

    previous = signal.getsignal(signal.SIGALRM)
    try:
        yield set_handler
    finally:
        signal.signal(signal.SIGALRM, previous)


def _points_inside_conforms():
    # Warmed: what the first requests of a process build once is built first.
    for _ in range(2):
        Program().compile(m.sized)
    prog = Program()
    hook, _, error = run_with(lambda: prog.compile(m.sized), _Inside())
    assert error is None
    return hook.inside


CONFORMANCE_ERROR = (f"In function 'sized$Box' ({m.__file__}), line 3: implements(): raised by the handler\n"
                     "  Line 1: def sized(b: Box) -> int:\n"
                     "  Line 3:     if implements(b, Sized):\n"
                     "  Line 4:         n = b.size()")


@pytest.mark.parametrize("kind, as_cause", [
    (TypeError, True),
    (ValueError, True),
    (_OwnValueError, True),
    (TimeoutError, False),
    (KeyboardInterrupt, False),
], ids=lambda v: v.__name__ if isinstance(v, type) else str(v))
def test_a_handlers_exception_inside_conforms_is_the_cause_or_itself(handler, kind, as_cause):
    points = _points_inside_conforms()
    assert len(points) > 10
    raising = handler(kind)
    for point in points:
        prog = Program()
        raising.raised, raising.in_conforms = None, None
        hook, _, error = run_at(lambda: prog.compile(m.sized), point)
        assert hook.fired and raising.in_conforms, point
        if as_cause:
            assert type(error) is ValueError and str(error) == CONFORMANCE_ERROR, (point, error)
            assert error.__cause__ is raising.raised, point
        else:
            assert error is raising.raised, (point, error)
        # The program goes on.
        assert prog.compile(m.sized) == ["sized$Box"], point



# conforms() reads the property of models_conformance_read's class, which
# reads the syntax tree of a function whose file is a named pipe that nobody
# writes: the read of its text waits in the open until SIGALRM's handler raises.
PASSED_THROUGH = """
import os, sys
from kestrix.program import Program

sys.path.insert(0, "tests")
from robustness import models_conformance_read as model
from robustness.open_waits import raise_once_main_waits_in_open

folder, class_name = sys.argv[1:]

class OwnValueError(ValueError):
    pass

error_class = {"ValueError": ValueError, "OwnValueError": OwnValueError, "TypeError": TypeError,
               "TimeoutError": TimeoutError}[class_name]
fifo = os.path.join(folder, "piped.py")
os.mkfifo(fifo)
piped = {}
exec(compile("def piped(a: int) -> int:\\n    return a + 1\\n", fifo, "exec"), piped)
model.PIPED = piped["piped"]
raised = raise_once_main_waits_in_open(error_class)
try:
    Program().compile(model.sized)
except BaseException as error:
    print(type(error).__name__, error is raised[0], error.__cause__ is None)
else:
    print("compiled")
"""


@pytest.mark.skipif(OPENAT is None or not Path("/proc/self/task").is_dir() or not hasattr(os, "mkfifo"),
                    reason="reads /proc of Linux")
@pytest.mark.parametrize("class_name", ["ValueError", "OwnValueError", "TypeError", "TimeoutError"])
def test_a_handlers_exception_that_the_front_end_passed_through_inside_conforms_reaches_the_caller_as_itself(
        tmp_path, class_name):
    try:
        done = subprocess.run([sys.executable, "-c", PASSED_THROUGH, str(tmp_path), class_name],
                              capture_output=True, text=True, cwd=ROOT, env=ENV, timeout=DEADLINE,
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as expired:
        pytest.fail(f"the script did not end within {DEADLINE} s: {expired.stderr}")
    # The very exception, not the conformance error with it as the cause.
    assert (done.returncode, done.stdout) == (0, f"{class_name} True True\n"), done.stderr
