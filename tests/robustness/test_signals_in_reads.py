"""Signals that arrive while a request reads a function's text for the first
time, as nothing outside the request can tell it from any other moment.

A handler set from Python runs where Python runs it, once for each signal,
and is the handler that `signal.getsignal` gives; what it raises ends the
read and reaches the caller as itself, a handler that returns lets the read
go on. So the wakeup fd (`signal.set_wakeup_fd`, asyncio's
`add_signal_handler`) gets one byte for each signal; a child forked meanwhile
by another thread, or a `multiprocessing` worker it starts, has the program's
handlers and runs them; a read that blocks (a function whose file is a named
pipe nobody writes) ends when a SIGTERM handler calls `sys.exit`, and goes
on when the handler returns; a handler may itself make requests.

Signals are raised, and other threads act, at counted points of requests that
read their function's text for the first time (cold_requests: a new copy of
the model's text for each request), or, for a read that blocks, once the main
thread is seen waiting in the system call. Scripts that can hang or fork run
in a process of their own under a deadline of minutes.
"""

import json
import os
import platform
import signal
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from kestrix.program import Program

from . import models_signals_in_reads as m
from .cli_run import ENV
from .cold_requests import KINDS, ColdRequests, GeneratedLoader, listing
from .counted_points import count_points, run_at, spread

ROOT = Path(__file__).resolve().parents[2]
DEADLINE = 300
MODEL = Path(m.__file__)

pytestmark = pytest.mark.skipif(not hasattr(os, "fork"), reason="forks and POSIX signals")

# What every script begins with: cold requests of the model's function
# `twice` (new copies of the model in the folder the first argument names),
# and the points of one of a kind, counted on a warmed process.
PRELUDE = f"""
import json, os, signal, sys, threading, warnings
warnings.simplefilter("ignore", DeprecationWarning)  # a fork with threads running, on purpose
from kestrix.program import Program
from tests.robustness.cold_requests import KINDS, ColdRequests, listing
from tests.robustness.counted_points import act_at, count_points, run_at, spread

COLD = ColdRequests(sys.argv[1], text=open({str(MODEL)!r}, encoding="utf-8").read(), compiles="twice",
                    prefix="kx_reads")


def points(kind, most):
    make = COLD.maker(kind)
    for _ in range(2):
        make().request(Program())
    cold, prog = make(), Program()
    return spread(count_points(lambda: cold.request(prog)), most)
"""


def _run(script, folder, *args):
    """(status, stdout, stderr) of `script` run as a process of its own."""
    try:
        done = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(script), str(folder), *args],
                              cwd=ROOT, capture_output=True, text=True, env=ENV, timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        done = None
    if done is None:
        pytest.fail(f"the script was still running after {DEADLINE} s")
    return done.returncode, done.stdout, done.stderr


REFUSED_LINE = next(n for n, line in enumerate(MODEL.read_text().splitlines(), 1) if line.startswith("def refused("))


def _quiet(kind):
    """What a cold request of the kind gives with no signal."""
    if kind != "refused-note":
        return ["twice$Int"]
    return ["Unsupported parameter type: <class 'str'> (parameter 'x' in function 'refused')",
            [f"In function 'refused' ({{place}}), line {REFUSED_LINE}: the function is defined here\n"
             f"  Line {REFUSED_LINE}: def refused(x: str) -> int:",
             "Morvel compilation failed. For the language rules and supported constructs, see "
             "https://kestrix.example/docs/reference/language-reference/"]]


# ---- a fork made by another thread at each point of a cold request

FORK_FROM_A_THREAD = """
def on_term(signum, frame):
    os._exit(7)

signal.signal(signal.SIGTERM, on_term)
asked, forked = threading.Event(), threading.Event()
children = []

def forker():
    while True:
        asked.wait()
        asked.clear()
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.write(w, b"1" if signal.getsignal(signal.SIGTERM) is on_term else b"0")
            signal.raise_signal(signal.SIGTERM)
            os._exit(1)
        os.close(w)
        children.append((pid, r))
        forked.set()

threading.Thread(target=forker, daemon=True).start()

def fork_now():
    forked.clear()
    asked.set()
    forked.wait()

kind = sys.argv[2]
make = COLD.maker(kind)
outcomes = []
for point in points(kind, 100):
    cold, prog = make(), Program()
    hook, result, error = act_at(lambda: cold.request(prog), point, fork_now)
    outcomes.append([hook.fired, repr(error) if error is not None else result])
own, statuses = [], []
for pid, r in children:
    own.append(os.read(r, 1).decode())
    os.close(r)
    _, status = os.waitpid(pid, 0)
    statuses.append(os.waitstatus_to_exitcode(status))
print(json.dumps({"outcomes": outcomes, "own": own, "statuses": statuses}))
"""


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_a_child_forked_by_another_thread_during_a_cold_request_has_the_handlers_and_runs_them(tmp_path, kind):
    status, out, err = _run(FORK_FROM_A_THREAD, tmp_path, kind)
    assert status == 0, err
    found = json.loads(out)
    points = len(found["outcomes"])
    assert points > 0
    # Each request went on as a quiet one; each child saw its own handler,
    # and its SIGTERM ran it.
    assert [o for o in found["outcomes"] if o != [True, _quiet(kind)]] == []
    assert found["own"] == ["1"] * points
    assert found["statuses"] == [7] * points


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
workers = []

def start():
    ours, theirs = context.Pipe()
    worker = context.Process(target=work, args=(theirs,))
    worker.start()
    workers.append((worker, ours))

def start_from_a_thread():
    thread = threading.Thread(target=start)
    thread.start()
    thread.join()

make = COLD.maker("fresh-file")
outcomes = []
for point in points("fresh-file", 8):
    cold, prog = make(), Program()
    hook, result, error = act_at(lambda: cold.request(prog), point, start_from_a_thread)
    outcomes.append([hook.fired, repr(error) if error is not None else result])
ended = []
for worker, ours in workers:
    same = ours.recv()
    if same:
        worker.terminate()
    else:  # a worker without its handler would not end on terminate()
        worker.kill()
    worker.join()
    ended.append([same, worker.exitcode])
print(json.dumps({"outcomes": outcomes, "ended": ended}))
"""


def test_fork_workers_started_from_a_thread_during_a_cold_request_end_on_terminate(tmp_path):
    status, out, err = _run(WORKER_FROM_A_THREAD, tmp_path)
    assert status == 0, err
    found = json.loads(out)
    assert len(found["outcomes"]) == 8
    assert found["outcomes"] == [[True, ["twice$Int"]]] * 8
    assert found["ended"] == [[True, 7]] * 8


# ---- each signal once: asyncio's callbacks, and the bytes of the wakeup fd

ASYNCIO_CALLBACKS = """
import asyncio

signum = int(sys.argv[2])
loop = asyncio.new_event_loop()
callbacks = []
loop.add_signal_handler(signum, callbacks.append, signum)
raised = 0
for kind in KINDS:
    make = COLD.maker(kind)
    for point in points(kind, 50):
        cold, prog = make(), Program()
        hook, _, error = run_at(lambda: cold.request(prog), point, signum)
        assert error is None, error
        raised += hook.fired
    # The wakeup fd carries the signals in the order they came: once the
    # last signal's callback has run, so have those of every byte before it.
    # (The loop runs after each kind's requests, before the socket's buffer
    # of one-byte writes is full.)
    last = loop.create_future()
    loop.add_signal_handler(signal.SIGUSR2, last.set_result, None)
    signal.raise_signal(signal.SIGUSR2)
    loop.run_until_complete(last)
loop.close()
print(raised, len(callbacks))
"""


@pytest.mark.parametrize("signum", [signal.SIGUSR1, signal.SIGTERM], ids=["SIGUSR1", "SIGTERM"])
def test_an_asyncio_callback_runs_once_for_each_signal_raised_in_a_cold_request(tmp_path, signum):
    status, out, err = _run(ASYNCIO_CALLBACKS, tmp_path, str(int(signum)))
    assert status == 0, err
    raised, callbacks = map(int, out.split())
    assert raised > 0 and callbacks == raised


WAKEUP_BYTES = """
import socket

reader, writer = socket.socketpair()
writer.setblocking(False)
signal.set_wakeup_fd(writer.fileno())
handled = []

def mine(signum, frame):
    handled.append(signum)

signal.signal(signal.SIGUSR1, mine)
raised = 0
data = b""
for kind in KINDS:
    make = COLD.maker(kind)
    for point in points(kind, 50):
        cold, prog = make(), Program()
        hook, _, error = run_at(lambda: cold.request(prog), point, signal.SIGUSR1)
        assert error is None, error
        raised += hook.fired
    # What each kind's requests wrote is read before the socket's buffer of
    # one-byte writes is full.
    reader.setblocking(False)
    try:
        while chunk := reader.recv(4096):
            data += chunk
    except BlockingIOError:
        pass
signal.set_wakeup_fd(-1)
writer.close()
reader.setblocking(True)
while chunk := reader.recv(4096):
    data += chunk
print(raised, len(handled), len(data), set(data) == {int(signal.SIGUSR1)})
"""


def test_the_wakeup_fd_gets_one_byte_for_each_signal_raised_in_a_cold_request(tmp_path):
    status, out, err = _run(WAKEUP_BYTES, tmp_path)
    assert status == 0, err
    raised, handled, written, all_ours = out.split()
    assert int(raised) > 0
    assert handled == raised and written == raised and all_ours == "True"


# ---- a handler that returns, its signal raised at every event of cold
# requests: each read goes on from where the signal landed, so the requests
# end, each signal reaches its handler once, and they give what quiet ones give.

EVERY_EVENT = """
handled, raised = [], []

def mine(signum, frame):
    handled.append(signum)

signal.signal(signal.SIGALRM, mine)

def every_event(frame, event, arg):
    if frame.f_code is not mine.__code__:
        raised.append(1)
        signal.raise_signal(signal.SIGALRM)

def made(make, loud):
    cold, prog = make(), Program()
    if loud:
        sys.setprofile(every_event)
    try:
        outcome = cold.request(prog)
    finally:
        sys.setprofile(None)
    return outcome, listing(prog)

same = []
for kind in KINDS:
    make = COLD.maker(kind)
    quiet = made(make, False)
    same.append(made(make, True) == quiet)
print(same, len(raised) > 0, len(handled) == len(raised))
"""


def test_a_handler_that_returns_at_every_event_of_cold_requests_lets_each_read_finish(tmp_path):
    status, out, err = _run(EVERY_EVENT, tmp_path)
    assert (status, out) == (0, f"{[True] * len(KINDS)} True True\n"), err


# ---- a read that blocks: the text of a function is in a named pipe nobody writes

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
opening, fed, waited = threading.Event(), threading.Event(), []

def audit(event, args):
    # The front end's opens of the pipe are audited as the host's open() is,
    # each just before its system call: the main thread's next open is that
    # one. An open of the pipe for reading returns once a writer has it open,
    # and the writer's thread tells so when it runs next: when a later open
    # begins, the interrupted one was met (the read went on). A wait of
    # minutes, for a machine that keeps the writer from running.
    if event == "open" and args[0] == fifo and threading.current_thread() is threading.main_thread():
        if opening.is_set():
            waited.append(fed.wait(120))
        opening.set()

sys.addaudithook(audit)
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
try:
    Program().compile(namespace["piped"])
except ValueError:
    # The host's line cache reads no text from a pipe (it seeks in the file
    # it read): the read went on, and the front end tells it found no text.
    print("refused", len(handled), all(waited) and fed.wait(120))
"""


@pytest.mark.skipif(OPENAT is None or not Path("/proc/self/task").is_dir(), reason="reads /proc of Linux")
@pytest.mark.parametrize("then, status, out", [("exit", 3, ""), ("return", 0, "refused 1 True\n")],
                         ids=["handler exits", "handler returns"])
def test_a_handler_ends_a_read_that_blocks_or_lets_it_go_on(tmp_path, then, status, out):
    done = _run(BLOCKED_READ, tmp_path, then, str(OPENAT))
    assert done[:2] == (status, out), done[2]


# ---- handlers that make requests or raise during a cold request's read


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


@pytest.fixture
def cold(tmp_path):
    """Cold requests of copies of the model's `twice`, taken out of the
    module table and the line cache after the test."""
    requests = ColdRequests(tmp_path, text=MODEL.read_text(encoding="utf-8"), compiles="twice",
                            prefix="kx_reads_here")
    try:
        yield requests
    finally:
        requests.forget()


def _points(make, most):
    for _ in range(2):
        make().request(Program())
    cold, prog = make(), Program()
    return spread(count_points(lambda: cold.request(prog)), most)


@pytest.mark.parametrize("same_program", [False, True], ids=["another program", "the same program"])
@pytest.mark.parametrize("kind", sorted(KINDS))
def test_a_handler_that_compiles_during_a_cold_request_leaves_both_requests_done(handlers, cold, kind, same_program):
    make = cold.maker(kind)
    for point in _points(make, 40):
        copy, prog = make(), Program()
        other = prog if same_program else Program()
        nested, inside = [], []

        def compiles(signum, frame):
            # Whether the signal came inside the request (it may come as the
            # request begins or ends).
            inside.append(prog._gate.depth > 0)
            nested.append(other.compile(m.count_up))

        handlers(signal.SIGUSR1, compiles)
        hook, result, error = run_at(lambda: copy.request(prog), point, signal.SIGUSR1)
        assert hook.fired and error is None, point
        assert result == _quiet(kind), point
        assert nested == [["count_up$Int"]], point
        reference = Program()
        if kind != "refused-note":
            copy.later(reference)
        # A nested request of the same program is undone with the request
        # it came in, as a refused one is.
        if same_program and not (kind == "refused-note" and inside[0]):
            reference.compile(m.count_up)
        assert listing(prog) == listing(reference), point
        assert listing(other) == listing(reference if same_program else _compiled(m.count_up)), point


class SignallingLoader(GeneratedLoader):
    """A loader of generated code that raises `signum` when asked for its
    module's text once the module is made: inside the read of the text of a
    function of that module."""

    def __init__(self, filename, text, signum):
        super().__init__(filename, text)
        self.signum = signum
        self.armed = self.raised = False

    def get_source(self, fullname):
        if self.armed and not self.raised:
            self.raised = True
            signal.raise_signal(self.signum)
        return super().get_source(fullname)


def _signalling(cold, signum):
    """A cold request of a module made by a SignallingLoader of `signum`,
    and its loader."""
    loaders = []

    def make_loader(filename, text):
        loaders.append(SignallingLoader(filename, text, signum))
        return loaders[-1]

    made = cold.loader_module(make_loader)
    loaders[0].armed = True
    return made, loaders[0]


class HandlersOwn(Exception):
    pass


@pytest.mark.parametrize("error_class", [HandlersOwn, TimeoutError, SystemExit, KeyboardInterrupt])
def test_what_a_handler_raises_in_a_read_reaches_the_caller_as_itself(handlers, cold, error_class):
    raised = []

    def raising(signum, frame):
        raised.append(error_class("from the handler"))
        raise raised[-1]

    handlers(signal.SIGUSR2, raising)
    made, loader = _signalling(cold, signal.SIGUSR2)
    prog = Program()
    with pytest.raises(error_class) as caught:
        made.request(prog)
    assert loader.raised
    assert len(raised) == 1 and caught.value is raised[0]
    assert caught.value.__traceback__ is not None
    assert listing(prog) == {}
    assert made.later(prog) == ["twice$Int"]
    assert signal.getsignal(signal.SIGUSR2) is raising


@pytest.mark.parametrize("error_class", [HandlersOwn, TimeoutError, SystemExit, KeyboardInterrupt])
def test_what_a_handler_raises_in_a_read_of_a_handlers_request_reaches_the_outer_caller(handlers, cold,
                                                                                        error_class):
    # SIGUSR1, at each point of a cold request, runs a handler that makes a
    # request of its own: a function whose loader raises SIGUSR2 inside that
    # request's read, and SIGUSR2's handler raises.
    raised = []

    def raising(signum, frame):
        raised.append(error_class("from the handler"))
        raise raised[-1]

    handlers(signal.SIGUSR2, raising)
    make = cold.maker("fresh-file")
    quiet = None
    for point in _points(make, 40):
        outer, prog, helper = make(), Program(), Program()
        if quiet is None:
            quiet = listing(_later(outer))
        inner, loader = _signalling(cold, signal.SIGUSR2)
        handlers(signal.SIGUSR1, lambda signum, frame: inner.request(helper))
        del raised[:]
        hook, result, error = run_at(lambda: outer.request(prog), point, signal.SIGUSR1)
        assert hook.fired and loader.raised, point
        assert len(raised) == 1 and error is raised[0], (point, result, error)
        assert listing(helper) == {}, point
        # Where the signal came as the request ended, its work is done.
        assert listing(prog) in ({}, quiet), point
        assert outer.later(prog) == ["twice$Int"], point
        assert signal.getsignal(signal.SIGUSR2) is raising


def _compiled(*functions):
    prog = Program()
    prog.compile(*functions)
    return prog


def _later(cold):
    prog = Program()
    cold.later(prog)
    return prog
