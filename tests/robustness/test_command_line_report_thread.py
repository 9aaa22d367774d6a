"""The thread that makes a report of an exception runs what Python's report
runs in the main thread, as safely: its stack is the main thread's, whatever
the model set for its own threads; a report that waits for something the main
thread holds waits until Ctrl-C, which ends the run as interrupted while
reporting (a plain lock that the main thread takes again itself, as it reads
the text first, waits in the main thread, while compiling); and the exit
waits for a report's thread that a handler's exception left inside a request
only until that request ends.

Every run is a process of its own under a deadline: a stack too small ends it
by a segmentation fault, a wait may never end."""

import os
import resource
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

from .cli_run import COMMAND, ENV, listed, run_cli

DEADLINE = 120

# A model that makes its own threads' stacks small, and fails as it loads with
# an exception whose report needs a deep stack.
SMALL_STACKS = {
    "a text that recurses": (64 * 1024, '''
        class Deep(Exception):
            def __str__(self):
                return str(self)


        raise Deep()
        '''),
    "a long chain": (32 * 1024, '''
        def make(n):
            try:
                if n == 0:
                    raise ValueError("bottom")
                make(n - 1)
            except Exception as exc:
                raise RuntimeError(f"level {n}") from exc


        make(200)
        '''),
}


@pytest.mark.parametrize("size, source", SMALL_STACKS.values(), ids=SMALL_STACKS)
def test_a_models_small_thread_stacks_leave_the_report_as_python_makes_it(size, source, tmp_path):
    model = tmp_path / "small_stacks.py"
    model.write_text(f"import threading\n\nthreading.stack_size({size})\n" + textwrap.dedent(source))
    pythons = subprocess.run([sys.executable, str(model)], capture_output=True, text=True, env=ENV,
                             timeout=DEADLINE)
    assert pythons.returncode == 1 and pythons.stderr.startswith("Traceback"), pythons.stderr
    result = run_cli(str(model), timeout=DEADLINE)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"error: cannot load {model}:\n{pythons.stderr}"


def _raised_while_compiled(raised):
    """The rest of a model whose class's metaclass raises `raised` (its
    code) as the front end compares the class, once the model has loaded."""
    return f'''
LOADED = False


class Touchy(type):
    def __eq__(cls, other):
        if LOADED:
            raise {raised}
        return cls is other

    __hash__ = type.__hash__


@dataclass
class Shop(metaclass=Touchy):
    stock: int


def restock(s: Shop) -> int:
    return s.stock + 1


LOADED = True
'''


# What the model's exception does as its text is read in the report's thread:
# says so, then waits for the lock that the main thread took as the model
# loaded. It says so through the descriptor itself: a thread that Python
# stops at its exit inside a write of `sys.stderr` would keep the stream's
# lock, which Python's exit then waits for in vain.
WAITING_TEXT = '''
import os
import resource
import threading
from dataclasses import dataclass

LOCK = threading.RLock()
LOCK.acquire()
LOADED = False


class Held(Exception):
    def __str__(self):
        if threading.current_thread() is not threading.main_thread():
            os.write(2, b"reading the text\\n")
            with LOCK:
                pass
        return "held"
'''

# Each report: the rest of the model, and what the run has listed before it.
WAITING_REPORTS = {
    "a refusal's cause": ('''
def _rate() -> float:
    raise Held()


def tax(x: "_rate()") -> float:
    return x


def net(x: float) -> float:
    return x
''', ["net$Float"]),
    "a model's exception while compiled": (_raised_while_compiled("Held()"), []),
    "a model that does not load": ("\nraise Held()\n", []),
}


def _interrupted_once_waiting(model, waiting="reading the text\n"):
    """The run of `model`, sent SIGINT once the model's code says `waiting`
    (that it waits); SIGINT as a shell leaves it for a job in the
    foreground."""
    start = ("import os, signal, sys\n"
             "signal.signal(signal.SIGINT, signal.SIG_DFL)\n"
             "os.execv(sys.executable, [sys.executable, *sys.argv[1:]])\n")
    with subprocess.Popen([sys.executable, "-c", start, *COMMAND[1:], str(model)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, env=ENV) as run:
        # A run that never says so is ended at the deadline, and fails below.
        deadline = threading.Timer(DEADLINE, run.kill)
        deadline.start()
        try:
            said = run.stderr.readline()
            if said == waiting:
                run.send_signal(signal.SIGINT)
            stdout, stderr = run.communicate()
        finally:
            deadline.cancel()
    return run.returncode, stdout, said + stderr


@pytest.mark.parametrize("rest, listings", WAITING_REPORTS.values(), ids=WAITING_REPORTS)
def test_ctrl_c_in_a_report_that_waits_for_the_main_thread_ends_the_run_as_reporting(rest, listings, tmp_path):
    model = tmp_path / "waits.py"
    model.write_text(WAITING_TEXT + rest)
    status, stdout, stderr = _interrupted_once_waiting(model)
    assert (status, stderr) == (130, f"reading the text\nerror: interrupted while reporting on {model}\n")
    assert listed(stdout) == listings


# A model whose exception takes, in whichever thread reads its text, a lock
# that the main thread took as the model loaded, and says where it has to
# wait for it.
LOCK_TEXT = '''
import os
import threading

LOCK = threading.{kind}()
LOCK.acquire()


class Held(Exception):
    def __str__(self):
        if not LOCK.acquire(blocking=False):
            main = threading.current_thread() is threading.main_thread()
            os.write(2, b"waiting in the main thread\\n" if main else b"waiting in another thread\\n")
            LOCK.acquire()
        LOCK.release()
        return "held"
'''


@pytest.mark.parametrize("kind, report, thread, step", [
    # The main thread holds the lock as the report is made: the report's
    # thread waits.
    ("Lock", "a model that does not load", "another thread", "reporting on"),
    # The main thread reads the text itself first, as it makes the refusal
    # that quotes it: it takes an RLock again, and the report's thread
    # waits; a plain lock it waits for itself, before any report.
    ("RLock", "a refusal's cause", "another thread", "reporting on"),
    ("Lock", "a refusal's cause", "the main thread", "compiling"),
])
def test_which_thread_waits_for_a_lock_of_the_main_threads_and_so_what_ctrl_c_interrupts(
        kind, report, thread, step, tmp_path):
    model = tmp_path / "waits.py"
    model.write_text(LOCK_TEXT.format(kind=kind) + WAITING_REPORTS[report][0])
    waiting = f"waiting in {thread}\n"
    status, stdout, stderr = _interrupted_once_waiting(model, waiting)
    assert (status, stderr) == (130, f"{waiting}error: interrupted while {step} {model}\n")


# A model whose handler of SIGUSR1 raises, and so ends the run, and whose
# annotation raises the model's `Left`, whose text the report reads: it is
# given below, with what it does in the report's thread after it raised the
# signal.
LEFT_MODEL = '''
import atexit
import os
import resource
import signal
import sys
import threading

from kestrix.program import Program


class Expired(Exception):
    pass


def _on_signal(signum, frame):
    raise Expired("time is up")


signal.signal(signal.SIGUSR1, _on_signal)
{left}

def _rate() -> float:
    raise Left()


def tax(x: "_rate()") -> float:
    return x
'''

LEFT = {
    # It compiles a function of its own, whose annotation raises the signal
    # and then waits, inside the request, until the model's exit handler lets
    # it go on. The interpreter does not finalize while a thread is inside a
    # request: the exit handlers run, and the process ends as soon as the
    # request does.
    "in a request": ('''
released = threading.Event()
atexit.register(released.set)
struck = []


def _slow() -> float:
    if not struck:
        struck.append(1)
        os.kill(os.getpid(), signal.SIGUSR1)
        released.wait()
        print("the request ends", file=sys.stderr, flush=True)
    return 1.0


def _inner(x: "_slow()") -> float:
    return x


class Left(Exception):
    def __str__(self):
        if threading.current_thread() is not threading.main_thread():
            Program().compile(_inner)
        return "left"
''', "the request ends\n"),
    # It raises the signal and runs for ever, outside any request: the exit
    # does not wait for it, and Python stops it as the interpreter finalizes,
    # as it stops its own threads.
    "running the model's code": ('''
class Left(Exception):
    def __str__(self):
        if threading.current_thread() is not threading.main_thread():
            os.kill(os.getpid(), signal.SIGUSR1)
            while True:
                pass
        return "left"
''', ""),
}

RAISE_EXPIRED = '    raise Expired("time is up")'


@pytest.mark.parametrize("left, after", LEFT.values(), ids=LEFT)
def test_a_reports_thread_that_a_handlers_exception_left_keeps_the_process_no_longer_than_a_request(
        left, after, tmp_path):
    model = tmp_path / "left.py"
    source = LEFT_MODEL.format(left=left)
    model.write_text(source)
    result = run_cli(str(model), timeout=DEADLINE)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == (
        "Traceback (most recent call last):\n"
        f'  File "{model}", line {source.splitlines().index(RAISE_EXPIRED) + 1}, in _on_signal\n'
        f"{RAISE_EXPIRED}\n"
        f"Expired: time is up\n{after}")


# A model's exception whose text tells, from the thread that reads it, which
# thread that is, whether the thread is detached (a joinable thread that no
# one joins keeps its stack mapped for ever) and how large its stack is.
PROBED_THREAD = '''
import ctypes
import threading


class Probe(Exception):
    def __str__(self):
        libc = ctypes.CDLL(None)
        libc.pthread_self.restype = ctypes.c_ulong
        attributes = ctypes.create_string_buffer(256)
        libc.pthread_getattr_np(ctypes.c_ulong(libc.pthread_self()), attributes)
        size = ctypes.c_size_t()
        libc.pthread_attr_getstacksize(attributes, ctypes.byref(size))
        state = ctypes.c_int()
        libc.pthread_attr_getdetachstate(attributes, ctypes.byref(state))
        libc.pthread_attr_destroy(attributes)
        main = threading.current_thread() is threading.main_thread()
        return f"main thread: {main}, detached: {state.value == 1}, stack: {size.value}"


raise Probe()
'''

MIB = 1024 * 1024
# The stack limit the run is started with, and the stack its report's thread has.
STACK_LIMITS = {"16 MiB": (16 * MIB, 16 * MIB), "unlimited": (resource.RLIM_INFINITY, 8 * MIB)}


@pytest.mark.parametrize("limit, stack", STACK_LIMITS.values(), ids=STACK_LIMITS)
def test_the_reports_thread_is_detached_with_the_main_threads_stack_limit(limit, stack, tmp_path):
    _, hard = resource.getrlimit(resource.RLIMIT_STACK)
    if hard != resource.RLIM_INFINITY and (limit == resource.RLIM_INFINITY or limit > hard):
        pytest.skip(f"the stack limit cannot be raised above {hard} here")
    model = tmp_path / "probed.py"
    model.write_text(PROBED_THREAD)
    # A starter sets the limit and becomes the command line: the limit of the
    # main thread's stack is the one a process is started with.
    start = ("import os, resource, sys\n"
             f"resource.setrlimit(resource.RLIMIT_STACK, ({limit}, {hard}))\n"
             "os.execv(sys.executable, [sys.executable, *sys.argv[1:]])\n")
    result = subprocess.run([sys.executable, "-c", start, *COMMAND[1:], str(model)], capture_output=True,
                            text=True, env=ENV, timeout=DEADLINE)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr.endswith(f"\nProbe: main thread: False, detached: True, stack: {stack}\n"), result.stderr


# A run whose report's thread is held, right as it takes its thread state,
# until the interpreter has ended (a second at most), and which ends right
# after it started that thread: at the first wait for the report, the profile
# hook sends the signal it is given (SIGINT as Ctrl-C does, or SIGUSR1, whose
# handler in the model raises). The thread, which has its thread state before
# the run goes on, is stopped at the exit as Python stops its own threads; a
# run that went on before the thread had its state would end while the
# thread is held, and the thread would then enter an interpreter that has
# ended.
ENDED_AS_THE_THREAD_STARTS = '''
import signal
import sys

from kestrix.interpreter import _native
from kestrix.interpreter.command_line import tracebacks
from kestrix.interpreter.command_line.run import run_as_program

model, signum = sys.argv[1], getattr(signal, sys.argv[2])
_native._hold_next_thread_start(1.0)
signal.signal(signal.SIGINT, signal.default_int_handler)
waits = 0


def strike(frame, event, arg):
    # The first wait of a report is for its own lock, before the thread is
    # started; the second is for the thread's work.
    global waits
    if event == "c_call" and frame.f_code is tracebacks._made_elsewhere.__code__ and arg.__name__ == "acquire":
        waits += 1
        if waits == 2:
            sys.setprofile(None)
            signal.raise_signal(signum)


sys.argv = ["python -m kestrix.interpreter", model]
sys.setprofile(strike)
run_as_program()
'''

EXPIRING = '''
import signal
from dataclasses import dataclass


class Expired(Exception):
    pass


def _on_signal(signum, frame):
    raise Expired("time is up")


signal.signal(signal.SIGUSR1, _on_signal)
'''

# Each report the run makes: the rest of the model, and what the run has
# listed before it.
ENDED_REPORTS = {
    "a refusal's cause": ('''
def net(x: float) -> float:
    return x


def _rate() -> float:
    raise ValueError("no rate")


def tax(x: "_rate()") -> float:
    return x
''', ["net$Float"]),
    "a model's exception while compiled": (_raised_while_compiled('RuntimeError("touched")'), []),
    "a model that does not load": ('\nraise ValueError("broken")\n', []),
}

# The signal that ends the run, its status and the last line it prints.
ENDINGS = {"ctrl-c": ("SIGINT", 130, "error: interrupted while reporting on {model}\n"),
           "a handler's exception": ("SIGUSR1", 1, "Expired: time is up\n")}


@pytest.mark.parametrize("ending", ENDINGS)
@pytest.mark.parametrize("rest, listings", ENDED_REPORTS.values(), ids=ENDED_REPORTS)
def test_a_run_ended_as_its_reports_thread_starts_ends_with_its_status(rest, listings, ending, tmp_path):
    model = tmp_path / "ended.py"
    model.write_text(EXPIRING + rest)
    signal_name, status, last = ENDINGS[ending]
    result = subprocess.run([sys.executable, "-c", ENDED_AS_THE_THREAD_STARTS, str(model), signal_name],
                            capture_output=True, text=True, env=ENV, timeout=DEADLINE)
    assert result.returncode == status, result.stderr
    assert result.stderr.endswith(last.format(model=model)), result.stderr
    assert listed(result.stdout) == listings
