"""The front end's notes go on its own refusals alone, and what it marks as
its own, or as a signal handler's, it holds no longer than the call that
marked it.

- A signal's handler that raises a ValueError, a class of the model's derived
  from it, a TypeError or a TimeoutError at any counted point of a request
  (compile, add_function, refused requests of each kind the front end places
  and notes, a request that an annotation makes of another program) or of a
  read of the listings: the caller gets the very exception, or where it
  interrupted an annotation or a signature the refusal it caused, and the
  exception carries no note (handler_notes, in a process of its own per
  class).
- Each way the front end raises a refusal marks it as its own: the refusal
  has every note it had.
- The refusals the front end raises, and the handler's exceptions it passes
  through, are held by it for the call that raised them, outside a request
  too (a binding called on its own, a wait for a program that another thread
  holds, a read of a file's lines): once the call has ended, nothing of the
  front end's keeps them alive.
- A request of another program, made while a request is refused (from a
  profile hook, at each point of the refused request), leaves the running
  request's refusal its notes.
- A refusal of another program that the model's code caught and keeps, and
  raises again in a later call of the same request, is no longer the front
  end's own there: it reaches the caller with the notes it had.
- A refusal of another program that a signal's handler lets out, where the
  front end ran the handlers (a read of a named pipe), is the handler's
  exception: it reaches the caller as itself, with the notes it had, and the
  pipe is not read again for a note.
"""

import gc
import json
import os
import subprocess
import sys
import weakref
from pathlib import Path

import pytest

from kestrix.interpreter import signature_extraction
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.program import Program

from . import models_handler_notes as m
from .cli_run import ENV
from .counted_points import act_at, count_points
from .handler_notes import KINDS, OPERATIONS
from .open_waits import OPENAT

LINUX_OPEN_WAITS = pytest.mark.skipif(OPENAT is None or not Path("/proc/self/task").is_dir(),
                                      reason="reads /proc of Linux")

ROOT = Path(__file__).resolve().parents[2]
DEADLINE = 600

pytestmark = pytest.mark.skipif(not hasattr(os, "fork"), reason="POSIX signals")


def _run(args, deadline=DEADLINE):
    """What the process of `args` printed; it must end well within `deadline`."""
    try:
        done = subprocess.run([sys.executable, *args], cwd=ROOT, capture_output=True, text=True, env=ENV,
                              timeout=deadline, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as expired:
        pytest.fail(f"{args[:2]} did not end within {deadline} s: {expired.stderr}")
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_a_handlers_exception_reaches_the_caller_as_itself_without_notes(kind):
    found = json.loads(_run(["-m", "tests.robustness.handler_notes", kind]))
    assert sorted(found) == sorted(OPERATIONS)
    for operation, seen in found.items():
        where = f"{kind} in {operation}"
        assert seen["points"] > 0 and seen["struck"] > 0, where
        assert seen["missed"] == [], f"{where}: the hook did not fire at points {seen['missed'][:10]}"
        assert seen["lost"] == [], f"{where}: lost at {len(seen['lost'])} points, {seen['lost'][:3]}"
        assert seen["noted"] == [], f"{where}: given notes at {len(seen['noted'])} points, {seen['noted'][:3]}"
        assert seen["other"] == [], f"{where}: {seen['other'][:3]}"


# ---- the front end's own refusals, by each way it raises them

DOCS = ("Morvel compilation failed. For the language rules and supported constructs, see "
        "https://kestrix.example/docs/reference/language-reference/")

# What is compiled, the class of the refusal, and how its notes begin, in order.
RAISE_PATHS = {
    "a row of the catalogue": ([m.undefined], ValueError, [DOCS]),
    "a row with a note that writes a form": ([m.first], ValueError, ["list.pop() takes the last item", DOCS]),
    "a refusal with a remedy": ([m.formats], ValueError, ["Formatted strings are not values in Morvel", DOCS]),
    "a registry's refusal placed at its statement": (
        [m.reads_property], ValueError, ["In function 'reads_property$Boxed' (", "'doubled' is a property", DOCS]),
    "a callee refused as it is registered": ([m.calls_takes_text], ValueError, ["In function 'takes_text' (", DOCS]),
    "a refusal caused by the model's exception": ([m.unready], ValueError, ["In function 'unready' (", DOCS]),
    "a refusal with the host's error as its context": (
        [m.made], ValueError, ["In function 'made', line 1: the function is defined here", DOCS]),
    "a refusal that hides the host's error": ([m.compares_unhashed], ValueError, ["In class 'Unhashed' (", DOCS]),
    "a TypeError caused by the host's error": ([m.takes_ahead], TypeError, ["In class 'Ahead' ("]),
    "the driver's refusal of a class": ([m.Stock], ValueError, [DOCS]),
    "the driver's refusal of a second function of a name": (
        [m.helper, m.another_helper], ValueError, ["In function 'helper' (", DOCS]),
}


@pytest.mark.parametrize("path", list(RAISE_PATHS))
def test_each_way_the_front_end_refuses_gives_its_notes(path):
    entries, error_class, notes = RAISE_PATHS[path]
    with pytest.raises(error_class) as caught:
        Program().compile(*entries)
    assert type(caught.value) is error_class
    given = getattr(caught.value, "__notes__", [])
    assert len(given) == len(notes) and all(note.startswith(begins) for note, begins in zip(given, notes)), given


# ---- how long the front end holds what it marked


def _nested_unready():
    m.OTHER = Program()
    return Program().compile(m.uses_unready_other)


# Calls in which the front end refuses the model's function `unready`, whose
# annotation raises the model's own exception: the refusal holds it as its
# cause. Where the refusal is caught by the model's code (a request of another
# program, made by an annotation), the call ends as it began.
UNREADY_CALLS = {
    "compile": lambda: Program().compile(m.unready),
    "add_function": lambda: Program().add_function(m.unready),
    "a binding called on its own": lambda: signature_extraction._extract_function_signature(
        m.unready, DataclassRegistry()),
    "a request of another program, its refusal caught": _nested_unready,
}


@pytest.mark.parametrize("call", list(UNREADY_CALLS))
def test_a_refusal_is_held_no_longer_than_the_call_that_raised_it(call):
    del m.RAISED[:]
    try:
        UNREADY_CALLS[call]()
    except ValueError as refusal:
        assert refusal.__cause__ is m.RAISED[0]
    assert m.RAISED and all(type(raised) is m.Unready for raised in m.RAISED)
    held = [weakref.ref(raised) for raised in m.RAISED]
    del m.RAISED[:]
    gc.collect()
    assert [ref() for ref in held] == [None] * len(held), "the model's exception is still held after the call"


# A program that another thread holds (its request waits in an annotation
# until the main thread's handler has run), and a handler of SIGALRM that
# raises once, only while the main thread waits for the program: where its
# frame is the program's own at the call into the core that waits. Signals
# are sent until the handler has raised. The exception must end the call as
# itself, with no notes, and be freed once the caller lets it go.
LOCK_WAIT = """
import dis, gc, signal, sys, threading, weakref
from kestrix.program import Program

case = sys.argv[1]

class Limit(TimeoutError):
    pass

def step(x: int) -> int:
    return x + 1

inside, raised_once = threading.Event(), threading.Event()

def slow():
    inside.set()
    raised_once.wait(60)
    return int

def held(x: "slow()") -> int:
    return x

prog = Program()
prog.compile(step)
holder = threading.Thread(target=lambda: prog.compile(held))
holder.start()
inside.wait(60)

def call_offset(code):
    (call,) = [i.offset for i in dis.get_instructions(code) if i.opname == "CALL"]
    return call

# The read's wrapper (each read's own) and the request's call into the core.
waits = {code: call_offset(code) for code in (Program.compiled_count.__code__, Program._request.__code__)}
raised = []

def on_alarm(signum, frame):
    if raised or frame is None or waits.get(frame.f_code) != frame.f_lasti:
        return
    raised.append(Limit("the model's time limit"))
    raised_once.set()
    raise raised[-1]

signal.signal(signal.SIGALRM, on_alarm)
main = threading.main_thread().ident

def send():
    while not raised_once.wait(0.001):  # paces the signals; nothing depends on when
        signal.pthread_kill(main, signal.SIGALRM)

sender = threading.Thread(target=send, daemon=True)
sender.start()
try:
    if case == "read":
        prog.compiled_count()
    else:
        prog.compile(step)
    said = "ended as usual"
except BaseException as error:
    said = [type(error).__name__, error is raised[0], getattr(error, "__notes__", None)]
    del error
holder.join(60)
sender.join(60)
alive = weakref.ref(raised[0])
del raised[:]
gc.collect()
print([said, alive() is None])
"""


@pytest.mark.parametrize("case", ["read", "request"])
def test_a_handlers_exception_in_a_wait_for_a_program_is_held_no_longer_than_the_call(case, tmp_path):
    # A file of its own: the front end compiles the script's functions from their text.
    script = tmp_path / "lock_wait.py"
    script.write_text(LOCK_WAIT)
    said = _run([str(script), case], deadline=120)
    assert said == "[['Limit', True, None], True]\n"



# A read of a function's source outside any request, from a named pipe
# nobody writes: once the main thread waits in the open, SIGALRM's handler
# ends it.
LINE_READ = """
import gc, os, sys, weakref
from kestrix.interpreter.ast_extraction import extract_function_source_and_ast

sys.path.insert(0, "tests")
from robustness.open_waits import raise_once_main_waits_in_open

folder = sys.argv[1]
fifo = os.path.join(folder, "piped.py")
os.mkfifo(fifo)
space = {}
exec(compile("def f(x: int) -> int:\\n    return x\\n", fifo, "exec"), space)

class Limit(TimeoutError):
    pass

raised = raise_once_main_waits_in_open(Limit)
try:
    extract_function_source_and_ast(space["f"])
    said = "read"
except BaseException as error:
    said = [type(error).__name__, error is raised[0], getattr(error, "__notes__", None)]
    del error
alive = weakref.ref(raised[0])
del raised[:]
gc.collect()
print([said, alive() is None])
"""


@LINUX_OPEN_WAITS
def test_a_handlers_exception_in_a_read_of_a_files_lines_is_held_no_longer_than_the_call(tmp_path):
    said = _run(["-c", LINE_READ, str(tmp_path)], deadline=120)
    assert said == "[['Limit', True, None], True]\n"


def test_a_refusal_kept_by_the_model_and_raised_again_in_a_later_call_keeps_its_notes():
    # The entry's annotation catches and keeps the refusal of another
    # program's request (that call ends as usual); the body, compiled in a
    # later call of the request, reads an attribute whose module raises it.
    del m.KEPT[:]
    m.OTHER = Program()
    with pytest.raises(ValueError) as caught:
        Program().compile(m.reads_computed)
    kept, notes = m.KEPT[-1]  # the refusal kept last is the one raised again
    assert caught.value is kept
    assert caught.value.__notes__ == notes


# A request whose function's file is a named pipe nobody writes. Once the
# main thread waits in the open, SIGALRM's handler makes a request of another
# program, which refuses a class without placing it, and lets the refusal out.
# The handler's refusal ends the request as itself, with the notes it had;
# the pipe is opened once (a note that placed the refusal would open it again
# and wait there for ever).
REFUSAL_FROM_A_HANDLER = """
import os, sys
from kestrix.program import Program

sys.path.insert(0, "tests")
from robustness import models_handler_notes as m
from robustness.open_waits import signal_once_main_waits_in_open

fifo = os.path.join(sys.argv[1], "piped.py")
os.mkfifo(fifo)
space = {}
exec(compile("def piped(a: int) -> int:\\n    return a + 1\\n", fifo, "exec"), space)
opens = []
sys.addaudithook(lambda event, args: opens.append(args[0]) if event == "open" and args[0] == fifo else None)
raised = []

def on_alarm(signum, frame):
    try:
        Program().compile(m.Stock)
    except ValueError as refusal:
        raised.append((refusal, list(refusal.__notes__)))
        raise

signal_once_main_waits_in_open(on_alarm)
try:
    Program().compile(space["piped"])
    said = "compiled"
except BaseException as error:
    said = [type(error).__name__, error is raised[0][0], error.__notes__ == raised[0][1]]
print([said, len(raised), len(opens)])
"""


@LINUX_OPEN_WAITS
def test_a_refusal_that_a_handler_lets_out_of_a_read_ends_the_request_as_itself(tmp_path):
    said = _run(["-c", REFUSAL_FROM_A_HANDLER, str(tmp_path)], deadline=120)
    assert said == "[['ValueError', True, True], 1, 1]\n"


# ---- a request of another program inside a refused one


def _described(refusal):
    return type(refusal).__name__, str(refusal), getattr(refusal, "__notes__", None)


def _refused(prog, func):
    try:
        prog.compile(func)
    except ValueError as refusal:
        return _described(refusal)
    raise AssertionError(f"{func.__name__} was not refused")


def _compiles_helper(other):
    other.compile(m.helper)


def _refuses_helper(other):
    try:
        other.compile(m.refused_helper)
    except ValueError:
        pass


@pytest.mark.parametrize("refused", [m.bad_statement, m.calls_takes_text, m.first], ids=lambda f: f.__name__)
@pytest.mark.parametrize("nested", [_compiles_helper, _refuses_helper], ids=lambda f: f.__name__.lstrip("_"))
def test_a_request_of_another_program_leaves_the_running_refusal_its_notes(refused, nested):
    quiet = _refused(Program(), refused)
    assert quiet[2], "the refusal has notes"
    prog = Program()
    total = count_points(lambda: _refused(prog, refused))
    for point in range(1, total + 1):
        other, prog = Program(), Program()
        hook, result, error = act_at(lambda: _refused(prog, refused), point, lambda: nested(other))
        assert hook.fired, point
        assert error is None and result == quiet, point
