"""The signal handlers that a source lookup holds, as nothing outside the
request sees them.

While the front end calls the host's own source lookups (code that takes an
OSError for "no file"), each handler set from Python is replaced by a stand-in
that calls it at once. What a handler raises there reaches the caller as
itself; a handler that returns lets the lookup go on. Each signal reaches its
handler once and writes its one byte to the wakeup fd; a lookup that blocks is
interrupted as Python interrupts any blocking call; a child forked meanwhile,
by any thread, has the handlers back before its first line.

Signals are raised where a lookup checks a file (the profile hook sees its
call of os.stat while signal.getsignal shows the stand-in), or, for a read
that blocks, once the main thread is seen waiting in the system call. Scripts
that can hang run in a process of their own under a deadline of minutes.
"""

import importlib.abc
import importlib.util
import linecache
import os
import platform
import signal
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest

from kestrix.program import Program

from . import models_signal_hold as m
from .cli_run import ENV

ROOT = Path(__file__).resolve().parents[2]
DEADLINE = 300

pytestmark = pytest.mark.skipif(not hasattr(os, "fork"), reason="forks and POSIX signals")

# What every script begins with: the model, and a profile hook that runs an
# action at each file check made while the handler `mine` of `signum` is held
# (signal.getsignal shows something else in its place).
PRELUDE = """
import os, signal, sys, threading, warnings
warnings.simplefilter("ignore", DeprecationWarning)  # a fork with threads running, on purpose
from kestrix.program import Program
from tests.robustness import models_signal_hold as m


def at_held_file_checks(signum, mine, action):
    def hook(frame, event, arg):
        if event == "c_call" and arg is os.stat and signal.getsignal(signum) is not mine:
            action()
    return hook
"""


def _run(script, *args):
    """(status, stdout, stderr) of `script` run as a process of its own."""
    try:
        done = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(script), *args], cwd=ROOT,
                              capture_output=True, text=True, env=ENV, timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        done = None
    if done is None:
        pytest.fail(f"the script was still running after {DEADLINE} s")
    return done.returncode, done.stdout, done.stderr


# ---- a fork made by another thread while the main thread's lookup holds the handlers

FORK_FROM_A_THREAD = """
def on_term(signum, frame):
    os._exit(7)

signal.signal(signal.SIGTERM, on_term)
go, forked, child = threading.Event(), threading.Event(), {}

def fork():
    go.wait()
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.write(w, b"1" if signal.getsignal(signal.SIGTERM) is on_term else b"0")
        signal.raise_signal(signal.SIGTERM)
        os._exit(1)
    os.close(w)
    child.update(pid=pid, r=r)
    forked.set()

threading.Thread(target=fork).start()

def once():
    sys.setprofile(None)
    go.set()
    forked.wait()

sys.setprofile(at_held_file_checks(signal.SIGTERM, on_term, once))
names = Program().compile(m.add)
sys.setprofile(None)
assert forked.is_set(), "no file check while the handler was held"
same = os.read(child["r"], 1).decode()
_, status = os.waitpid(child["pid"], 0)
print(names, same, os.waitstatus_to_exitcode(status))
"""


def test_a_child_forked_by_another_thread_during_a_lookup_has_the_handler_back():
    status, out, err = _run(FORK_FROM_A_THREAD)
    assert status == 0, err
    # The child saw its own handler, and its SIGTERM ran it.
    assert out.split() == ["['add$Int$Int']", "1", "7"]


WORKER_FROM_A_THREAD = """
import multiprocessing

def on_term(signum, frame):
    os._exit(7)

def work(pipe):
    pipe.send(signal.getsignal(signal.SIGTERM) is on_term)
    while True:
        signal.pause()

signal.signal(signal.SIGTERM, on_term)
context = multiprocessing.get_context("fork")
ours, theirs = context.Pipe()
go, started, box = threading.Event(), threading.Event(), {}

def start():
    go.wait()
    box["worker"] = context.Process(target=work, args=(theirs,))
    box["worker"].start()
    started.set()

threading.Thread(target=start).start()

def once():
    sys.setprofile(None)
    go.set()
    started.wait()

sys.setprofile(at_held_file_checks(signal.SIGTERM, on_term, once))
Program().compile(m.scale)
sys.setprofile(None)
assert started.is_set(), "no file check while the handler was held"
worker = box["worker"]
same = ours.recv()
if same:
    worker.terminate()
else:  # a worker without its handler would not end on terminate()
    worker.kill()
worker.join()
print(same, worker.exitcode)
"""


def test_a_fork_worker_started_from_a_thread_during_a_compile_ends_on_terminate():
    status, out, err = _run(WORKER_FROM_A_THREAD)
    assert status == 0, err
    assert out.split() == ["True", "7"]


# ---- each signal once: asyncio's callbacks, and the bytes of the wakeup fd

ASYNCIO_CALLBACKS = """
import asyncio

signum = int(sys.argv[1])
wanted = 20
loop = asyncio.new_event_loop()
callbacks = []
loop.add_signal_handler(signum, callbacks.append, signum)
last = loop.create_future()
loop.add_signal_handler(signal.SIGUSR2, last.set_result, None)
# asyncio's own handler, which only wakes the loop through the wakeup fd.
mine = signal.getsignal(signum)
raised = []

def raise_one():
    if len(raised) < wanted:
        raised.append(signum)
        signal.raise_signal(signum)

sys.setprofile(at_held_file_checks(signum, mine, raise_one))
for _ in range(50):
    for f in m.FUNCTIONS:
        Program().compile(f)
    if len(raised) == wanted:
        break
sys.setprofile(None)
# The wakeup fd carries the signals in the order they came: once the last
# signal's callback has run, so have those of every byte before it.
signal.raise_signal(signal.SIGUSR2)
loop.run_until_complete(last)
loop.close()
print(len(raised), len(callbacks))
"""


@pytest.mark.parametrize("signum", [signal.SIGUSR1, signal.SIGTERM], ids=["SIGUSR1", "SIGTERM"])
def test_an_asyncio_callback_runs_once_for_each_signal_raised_in_a_lookup(signum):
    status, out, err = _run(ASYNCIO_CALLBACKS, str(int(signum)))
    assert status == 0, err
    assert out.split() == ["20", "20"]


WAKEUP_BYTES = """
import socket

reader, writer = socket.socketpair()
writer.setblocking(False)
signal.set_wakeup_fd(writer.fileno())
handled = []

def mine(signum, frame):
    handled.append(signum)

signal.signal(signal.SIGUSR1, mine)
raised = []

def raise_one():
    raised.append(1)
    signal.raise_signal(signal.SIGUSR1)

sys.setprofile(at_held_file_checks(signal.SIGUSR1, mine, raise_one))
for f in m.FUNCTIONS:
    Program().compile(f)
sys.setprofile(None)
signal.set_wakeup_fd(-1)
writer.close()
data = b""
while chunk := reader.recv(4096):
    data += chunk
print(len(raised), len(handled), len(data), set(data) == {int(signal.SIGUSR1)})
"""


def test_the_wakeup_fd_gets_one_byte_for_each_signal_raised_in_a_lookup():
    status, out, err = _run(WAKEUP_BYTES)
    assert status == 0, err
    raised, handled, written, all_ours = out.split()
    assert int(raised) > 0
    assert handled == raised and written == raised and all_ours == "True"


# ---- a handler that returns, its signal raised at every event of the compiles:
# each lookup goes on from where the signal landed, so the compiles end, each
# signal reaches its handler once, and the listings are those of quiet compiles.

EVERY_EVENT = """
handled, raised, held = [], [], []

def mine(signum, frame):
    handled.append(signum)

signal.signal(signal.SIGALRM, mine)

def every_event(frame, event, arg):
    if frame.f_code is not mine.__code__:
        raised.append(1)
        if signal.getsignal(signal.SIGALRM) is not mine:
            held.append(1)
        signal.raise_signal(signal.SIGALRM)

def listings():
    out = []
    for f in m.FUNCTIONS:
        prog = Program()
        prog.compile(f)
        out += [prog.format_function_instructions(name) for name in prog.compiled_functions()]
    return out

sys.setprofile(every_event)
loud = listings()
sys.setprofile(None)
print(loud == listings(), len(held) > 0, len(handled) == len(raised))
"""


def test_a_handler_that_returns_at_every_event_lets_each_lookup_finish():
    status, out, err = _run(EVERY_EVENT)
    assert (status, out) == (0, "True True True\n"), err


# ---- a lookup that blocks: the text of a function is in a named pipe nobody writes

# openat's number, as /proc/<pid>/task/<tid>/syscall shows a thread waiting in it.
OPENAT = {"x86_64": 257, "aarch64": 56}.get(platform.machine())

BLOCKED_READ = """
import linecache, time

fifo = os.path.join(sys.argv[1], "piped.py")
os.mkfifo(fifo)
text = "def piped(a: int) -> int:\\n    return a + 1\\n"
namespace = {}
exec(compile(text, fifo, "exec"), namespace)
assert fifo not in linecache.cache
then = sys.argv[2]
handled, ran = [], threading.Event()

def on_term(signum, frame):
    handled.append(signum)
    ran.set()
    if then == "exit":
        sys.exit(3)

signal.signal(signal.SIGTERM, on_term)
opening, fed = threading.Event(), threading.Event()

def watch(frame, event, arg):
    if event == "c_call" and arg is open:
        opening.set()

syscall = f"/proc/self/task/{threading.get_native_id()}/syscall"

def waits_in_open():
    with open(syscall) as f:
        return f.read().split()[0] == sys.argv[3]

def interrupt():
    opening.wait()
    while not waits_in_open():
        time.sleep(0.001)  # paces the look at the main thread; nothing depends on when
    signal.pthread_kill(threading.main_thread().ident, signal.SIGTERM)
    if then == "exit":
        return  # nobody writes: the handler alone can end the open
    # Once the handler has returned, the open goes on and finds a writer (for
    # each time the front end opens the file).
    ran.wait()
    while True:
        try:
            with open(fifo, "w") as writer:
                fed.set()
                writer.write(text)
                writer.flush()
        except BrokenPipeError:  # the reader closed it first (the close writes what is left again)
            pass

threading.Thread(target=interrupt, daemon=True).start()
sys.setprofile(watch)
try:
    Program().compile(namespace["piped"])
except ValueError:
    # The host's line cache reads no text from a pipe (it seeks in the file
    # it read): the read went on, and the front end tells it found no text.
    print("refused", len(handled), fed.is_set())
finally:
    sys.setprofile(None)
"""


@pytest.mark.skipif(OPENAT is None or not Path("/proc/self/task").is_dir(), reason="reads /proc of Linux")
@pytest.mark.parametrize("then, status, out", [("exit", 3, ""), ("return", 0, "refused 1 True\n")],
                         ids=["handler exits", "handler returns"])
def test_a_handler_ends_a_lookup_that_blocks_or_lets_it_go_on(tmp_path, then, status, out):
    done = _run(BLOCKED_READ, str(tmp_path), then, str(OPENAT))
    assert done[:2] == (status, out), done[2]


# ---- handlers that make requests or raise while a lookup holds them


@pytest.fixture
def handlers():
    """Sets handlers of SIGUSR1 and SIGUSR2 for a test, and puts back those
    found; the profile hook is taken off after it."""
    found = {s: signal.getsignal(s) for s in (signal.SIGUSR1, signal.SIGUSR2)}

    def set_handler(signum, handler):
        signal.signal(signum, handler)

    try:
        yield set_handler
    finally:
        sys.setprofile(None)
        for s, handler in found.items():
            signal.signal(s, handler)


def _raise_in_held_lookups(signum):
    """A profile hook that raises `signum` at the first file check made while
    its handler is held."""
    mine = signal.getsignal(signum)
    left = [signum]

    def hook(frame, event, arg):
        if left and event == "c_call" and arg is os.stat and signal.getsignal(signum) is not mine:
            signal.raise_signal(left.pop())

    return hook


class SignallingLoader(importlib.abc.SourceLoader):
    """A loader of generated code (its file name names no file), through which
    the front end reads the text of its module's function inside a lookup of
    the host's line cache: the first read made while the handler of `signum`
    is held raises that signal."""

    def __init__(self, signum):
        self.signum = signum
        self.mine = signal.getsignal(signum)
        self.raised = False

    def get_filename(self, fullname):
        return "/virtual/nowhere/kx_hold_loaded.py"

    def get_data(self, path):
        if not self.raised and signal.getsignal(self.signum) is not self.mine:
            self.raised = True
            signal.raise_signal(self.signum)
        return b"def made(a: int) -> int:\n    return a + 2\n"


@pytest.fixture
def loaded(monkeypatch):
    """A function of a module that a SignallingLoader of SIGUSR2 ran, with
    the host's line cache for the test's duration only."""

    def made():
        monkeypatch.setattr(linecache, "cache", dict(linecache.cache))
        loader = SignallingLoader(signal.SIGUSR2)
        module = importlib.util.module_from_spec(importlib.util.spec_from_loader("kx_hold_loaded", loader))
        monkeypatch.setitem(sys.modules, "kx_hold_loaded", module)
        loader.exec_module(module)
        return module.made, loader

    return made


def _state(prog):
    return prog.compiled_functions()


class HandlersOwn(Exception):
    pass


@pytest.mark.parametrize("same_program", [False, True], ids=["another program", "the same program"])
def test_a_handler_that_compiles_during_a_lookup_leaves_both_requests_done(handlers, same_program):
    prog = Program()
    other = prog if same_program else Program()
    nested = []
    handlers(signal.SIGUSR1, lambda signum, frame: nested.append(other.compile(m.count_up)))
    sys.setprofile(_raise_in_held_lookups(signal.SIGUSR1))
    names = prog.compile(m.twice)
    sys.setprofile(None)
    assert names == ["twice$Int"]
    assert nested == [["count_up$Int"]]
    reference = Program()
    reference.compile(m.twice)
    if same_program:
        reference.compile(m.count_up)
    assert sorted(_state(prog)) == sorted(_state(reference))


@pytest.mark.parametrize("error_class", [HandlersOwn, TimeoutError, SystemExit, KeyboardInterrupt])
@pytest.mark.parametrize("nested", [False, True], ids=["in the lookup", "in a handler's nested lookup"])
def test_what_a_handler_raises_during_a_lookup_reaches_the_caller_as_itself(handlers, loaded, error_class, nested):
    raised = []

    def raising(signum, frame):
        raised.append(error_class("from the handler"))
        raise raised[-1]

    prog, helper = Program(), Program()
    handlers(signal.SIGUSR2, raising)
    if nested:
        # SIGUSR1's handler compiles a function whose text its loader gives,
        # and the loader raises SIGUSR2 in that compile's own lookup, inside
        # the lookup of the outer compile that SIGUSR1 arrived in.
        made, loader = loaded()
        handlers(signal.SIGUSR1, lambda signum, frame: helper.compile(made))
        sys.setprofile(_raise_in_held_lookups(signal.SIGUSR1))
    else:
        sys.setprofile(_raise_in_held_lookups(signal.SIGUSR2))
    with pytest.raises(error_class) as caught:
        prog.compile(m.scale)
    sys.setprofile(None)
    assert len(raised) == 1 and caught.value is raised[0]
    assert caught.value.__traceback__ is not None
    assert not nested or loader.raised
    assert _state(prog) == [] and _state(helper) == []
    assert prog.compile(m.scale) == ["scale$Float$Float"]
    assert signal.getsignal(signal.SIGUSR2) is raising
