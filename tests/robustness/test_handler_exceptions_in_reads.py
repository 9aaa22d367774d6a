"""A signal's handler that raises while a request reads a function's text:
what it raises is the handler's, whatever its class, and never an answer
about the file.

Where the front end itself runs the handlers (a system call of its reader
that the signal interrupts), the exception leaves the request as itself and
the file is not opened again. Where the handler runs inside a step of the
host's Python code that the reading calls (the tokenizer's encoding
detection and its cookie search, inspect.getmodule, the block finder, the
reader's first walk of its sample), the classes the host's own code takes
at that step are answers, and no others: a ValueError, TypeError, OSError,
PermissionError or TimeoutError reaches the caller as itself.

Signals land at counted points: the call of the step's own code, seen by the
profile hook; or, for a read that blocks, once the main thread is seen
waiting in the system call. Scripts that can hang run in a process of their
own under a deadline of minutes.
"""

import inspect
import json
import os
import signal
import subprocess
import sys
import textwrap
import tokenize
from pathlib import Path

import pytest

from kestrix.program import Program

from . import models_handler_reads as m
from .cli_run import ENV
from .cold_requests import ColdRequests
from .open_waits import OPENAT

ROOT = Path(__file__).resolve().parents[2]
DEADLINE = 300
MODEL = Path(m.__file__)

pytestmark = pytest.mark.skipif(not hasattr(os, "fork"), reason="POSIX signals")

CLASSES = [ValueError, TypeError, OSError, PermissionError, TimeoutError]


def _run(script, *args):
    """(status, stdout, stderr) of `script` run as a process of its own."""
    try:
        done = subprocess.run([sys.executable, "-c", script, *args], capture_output=True, text=True, cwd=ROOT,
                              env=ENV, timeout=DEADLINE, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as expired:
        pytest.fail(f"the script did not end within {DEADLINE} s: {expired.stderr}")
    return done.returncode, done.stdout, done.stderr


# ---- a read that blocks: the function's file is a named pipe nobody writes


BLOCKED = """
import os, sys
from kestrix.program import Program

sys.path.insert(0, "tests")
from robustness.open_waits import raise_once_main_waits_in_open

folder, where, class_name = sys.argv[1:]
error_class = {"ValueError": ValueError, "TypeError": TypeError, "OSError": OSError,
               "PermissionError": PermissionError, "TimeoutError": TimeoutError,
               "FileNotFoundError": FileNotFoundError}[class_name]
fifo = os.path.join(folder, "piped.py")
os.mkfifo(fifo)
text = "def piped(a: int) -> int:\\n    return a + 1\\n"
if where == "file":
    # The function's own file is the pipe.
    namespace = {}
    exec(compile(text, fifo, "exec"), namespace)
else:
    # The function's file is gone; its module's loader of source files names
    # the pipe, and the line cache asks that loader for the text.
    import importlib.machinery, types
    module = types.ModuleType("kx_piped")
    module.__file__ = os.path.join(folder, "gone", "kx_piped.py")
    module.__loader__ = importlib.machinery.SourceFileLoader("kx_piped", fifo)
    sys.modules["kx_piped"] = module
    exec(compile(text, module.__file__, "exec"), vars(module))
    namespace = vars(module)
opens = []
sys.addaudithook(lambda event, args: opens.append(args[0]) if event == "open" and args[0] == fifo else None)
# Once the main thread waits in the open (nobody ever writes the pipe), the
# signal is its only way out.
raised = raise_once_main_waits_in_open(error_class)
try:
    Program().compile(namespace["piped"])
except BaseException as error:
    print(type(error).__name__, error is raised[0], len(raised), len(opens))
else:
    print("compiled", len(raised), len(opens))
"""


@pytest.mark.skipif(OPENAT is None or not Path("/proc/self/task").is_dir(), reason="reads /proc of Linux")
@pytest.mark.parametrize("error_class", CLASSES + [FileNotFoundError], ids=lambda c: c.__name__)
@pytest.mark.parametrize("where", ["file", "loader"])
def test_a_handler_that_ends_a_blocked_open_ends_the_request_with_its_exception(tmp_path, where, error_class):
    status, out, err = _run(BLOCKED, str(tmp_path), where, error_class.__name__)
    # The handler's exception, the very object, after one open of the file.
    assert (status, out) == (0, f"{error_class.__name__} True 1 1\n"), err


# ---- steps of the host's Python code that a cold read runs


def _find_cookie_code():
    return next(c for c in tokenize.detect_encoding.__code__.co_consts
                if inspect.iscode(c) and c.co_name == "find_cookie")


STEPS = {
    "detect_encoding": lambda: tokenize.detect_encoding.__code__,
    "find_cookie": _find_cookie_code,
    "getmodule": lambda: inspect.getmodule.__code__,
    "block finder": lambda: inspect.BlockFinder.tokeneater.__code__,
}


class RaiseAtCall:
    """A profile hook that raises SIGUSR1 at the first call of `code`, once
    it has taken itself off: the handler runs at that code's first line."""

    def __init__(self, code):
        self.code, self.fired = code, False

    def __call__(self, frame, event, arg):
        if event == "call" and frame.f_code is self.code:
            sys.setprofile(None)
            self.fired = True
            signal.raise_signal(signal.SIGUSR1)


@pytest.fixture
def raising_handler():
    """SIGUSR1's handler raises a new exception of the class it is given;
    the handler found is put back after the test, and the hook taken off."""
    found = signal.getsignal(signal.SIGUSR1)
    raised = []

    def install(error_class):
        def handler(signum, frame):
            raised.append(error_class("the model's time limit"))
            raise raised[-1]

        signal.signal(signal.SIGUSR1, handler)
        return raised

    try:
        yield install
    finally:
        sys.setprofile(None)
        signal.signal(signal.SIGUSR1, found)


@pytest.fixture
def cold(tmp_path):
    requests = ColdRequests(tmp_path, text=MODEL.read_text(encoding="utf-8"), compiles="plain",
                            prefix="kx_handler_reads")
    try:
        yield requests
    finally:
        requests.forget()


# What each request compiles or is refused for, and the steps its read runs.
REQUESTS = {
    "plain": ("plain", ["detect_encoding", "find_cookie", "getmodule"]),
    "decorated": ("decorated", ["detect_encoding", "find_cookie", "getmodule", "block finder"]),
    "refused note": ("refused", ["detect_encoding", "find_cookie"]),
}
CASES = [(request, step) for request, (_, steps) in REQUESTS.items() for step in steps]


@pytest.mark.parametrize("error_class", CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("request_, step", CASES)
def test_a_handler_raising_in_a_host_step_of_a_read_reaches_the_caller(raising_handler, cold, request_, step,
                                                                       error_class):
    raised = raising_handler(error_class)
    functions = cold.fresh_file().functions
    hook = RaiseAtCall(STEPS[step]())
    prog = Program()
    try:
        sys.setprofile(hook)
        prog.compile(functions[REQUESTS[request_][0]])
    except BaseException as error:  # the handler's own exception is what is measured
        caught = error
    else:
        caught = None
    finally:
        sys.setprofile(None)
    assert hook.fired
    assert len(raised) == 1 and caught is raised[0], (caught, raised)
    # The request is undone, and the program compiles the file's function afterwards.
    assert prog.compiled_functions() == []
    prog.compile(functions["plain"])
    assert prog.compiled_functions() == ["plain$Int"]


# ---- the reader's first walk of its sample: the process's first request

FIRST_WALK = """
import ast, json, signal, sys
from kestrix.interpreter.ast_extraction import _function_reader_in_use
from kestrix.program import Program
from tests.robustness import models_handler_reads as m

error_class = {"ValueError": ValueError, "TypeError": TypeError, "OSError": OSError,
               "PermissionError": PermissionError, "TimeoutError": TimeoutError}[sys.argv[1]]
raised = []

def handler(signum, frame):
    raised.append(error_class("the model's time limit"))
    raise raised[-1]

signal.signal(signal.SIGUSR1, handler)
walk = ast.walk.__code__

def hook(frame, event, arg):
    if event == "call" and frame.f_code is walk:
        sys.setprofile(None)
        signal.raise_signal(signal.SIGUSR1)

prog = Program()
sys.setprofile(hook)
try:
    prog.compile(m.plain)
except BaseException as error:
    caught = error
else:
    caught = None
finally:
    sys.setprofile(None)
prog.compile(m.plain)
print(json.dumps([type(caught).__name__, caught is not None and caught is raised[0], len(raised),
                  prog.compiled_functions(), _function_reader_in_use()]))
"""


@pytest.mark.parametrize("error_class", CLASSES, ids=lambda c: c.__name__)
def test_a_handler_raising_in_the_readers_first_walk_reaches_the_caller(error_class):
    status, out, err = _run(FIRST_WALK, error_class.__name__)
    assert status == 0, err
    assert out == f'["{error_class.__name__}", true, 1, ["plain$Int"], true]\n', err


# ---- a file is opened once in a request, whatever it holds

OPENED_ONCE = """
import importlib.util, json, os, sys
from kestrix.program import Program

folder, kind = sys.argv[1:]
text = "def f(a: int) -> int:\\n    return a + 1\\n"
path = os.path.join(folder, "model.py")
namespace = {"__name__": "kx_opened_once"}
if kind == "undecodable":
    # A byte that is no UTF-8, in a comment: the file's text cannot be decoded.
    with open(path, "wb") as file:
        file.write(text.encode() + b"# \\xff\\n")
elif kind == "folder":
    # A folder where the function's file was: it opens, and gives no text.
    os.mkdir(path)
else:
    # The function is defined by running its file, at line 11, and the file
    # is then emptied or cut short to 2 lines: its text is read, and holds no
    # function there.
    text = "\\n" * 10 + text
    with open(path, "w") as file:
        file.write(text)
    namespace["__file__"] = path
exec(compile(text, path, "exec"), namespace)
if kind in ("emptied", "cut short"):
    with open(path, "w") as file:
        file.write("" if kind == "emptied" else "x = 1\\ny = 2\\n")
opens = []
sys.addaudithook(lambda event, args: opens.append(1) if event == "open" and args[0] == path else None)
try:
    Program().compile(namespace["f"])
except ValueError as refusal:
    print(json.dumps([len(opens), str(refusal).splitlines()[0]]))
"""


@pytest.mark.parametrize("kind, refusal", [
    ("undecodable", "Cannot read function 'f': the text of its file"),
    ("folder", "Cannot extract source code for function 'f'"),
    ("emptied", "Cannot read function 'f': its file '{path}' no longer holds it: the function begins at line 11, "
                "and the file now has 0 line(s)."),
    ("cut short", "Cannot read function 'f': its file '{path}' no longer holds it: the function begins at line 11, "
                  "and the file now has 2 line(s)."),
])
def test_a_file_is_opened_once_in_a_request_whatever_it_holds(tmp_path, kind, refusal):
    status, out, err = _run(OPENED_ONCE, str(tmp_path), kind)
    assert status == 0, err
    opens, first_line = json.loads(out)
    refusal = refusal.format(path=tmp_path / "model.py")
    assert opens == 1 and first_line.startswith(refusal), (opens, first_line)
