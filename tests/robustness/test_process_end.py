"""The end of the process, with threads that still use programs, and forks.

Until every exit handler has run, threads read and request as usual, whatever
order the handlers were registered in. Then the exit waits for the reads and
requests under way in other threads; one that another thread begins meanwhile
ends that thread with SystemExit, and one begun after the wait stops its thread
for good. Ctrl-C during that wait ends the process at once. A forked child
counts only the calls of the thread that forked, and a program another thread
was in at the fork is refused there, by any code of the child.

Each script runs in a process of its own under a time limit, several at once,
so that a hang fails the test instead of the suite, and a race shows.
"""

import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from .cli_run import ENV, SCRIPT_COMMAND

RUNS = 6

# Python 3.12.0 and 3.12.1 refuse to start a thread or fork once the process
# has begun to exit (3.12.2 allows both again until the threads that are no
# daemons have ended): there a case whose code does either ends in Python's own
# RuntimeError.
STARTS_THREADS_AT_EXIT = pytest.mark.skipif((3, 12) <= sys.version_info < (3, 12, 2),
                                            reason="this Python starts no thread and forks no child once the "
                                                   "process has begun to exit")


# Python 3.13's line cache imports os, sys and tokenize each time it reads a file,
# which fails once the interpreter has taken its modules out of sys.modules:
# there a function whose text was never read cannot be looked up any more, by
# inspect.getsource or by the project.
READS_A_FILE_AT_TEARDOWN = pytest.mark.skipif(sys.version_info >= (3, 13),
                                              reason="this Python's line cache reads no file once the interpreter "
                                                     "has taken its modules out")


def _cases(table, starting_threads_at_exit=(), reading_files_at_teardown=()):
    """The cases of `table` for parametrize, those named in
    `starting_threads_at_exit` marked STARTS_THREADS_AT_EXIT and those in
    `reading_files_at_teardown` READS_A_FILE_AT_TEARDOWN."""
    return [pytest.param(name, marks=[mark for mark, names in ((STARTS_THREADS_AT_EXIT, starting_threads_at_exit),
                                                               (READS_A_FILE_AT_TEARDOWN, reading_files_at_teardown))
                                      if name in names])
            for name in table]


def _start(path, *args):
    return subprocess.Popen([*SCRIPT_COMMAND, str(path), *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=ENV)


def _written(script, tmp_path):
    path = tmp_path / "script.py"
    path.write_text(script)
    return path


def _ended(process, timeout=300):
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        return ("hung", "", "")
    return (process.returncode, out, err)


def _run_side_by_side(script, tmp_path, runs=RUNS, args=()):
    """(status, stdout, stderr) of `runs` processes of `script` run at once."""
    path = _written(script, tmp_path)
    processes = [_start(path, *args) for _ in range(runs)]
    return [_ended(process) for process in processes]


def _interrupted_side_by_side(script, tmp_path, runs=RUNS, signum=signal.SIGINT):
    """As _run_side_by_side, with `signum` sent to each process once it has
    written its first line to standard error."""
    path = _written(script, tmp_path)
    processes = [_start(path) for _ in range(runs)]
    marks = [process.stderr.readline() for process in processes]
    for process in processes:
        process.send_signal(signum)
    return [(mark, *_ended(process)) for mark, process in zip(marks, processes)]


# Returns once the exit waits for the calls under way, when called in one of
# them: a thread that reads without pause is refused once it has begun a
# thousand reads while the exit waits, and not before.
THE_EXIT_WAITS = """
def the_exit_waits():
    refused = threading.Event()

    def read():
        prog = Program()
        try:
            while True:
                prog.compiled_count()
        except SystemExit:
            refused.set()

    threading.Thread(target=read, daemon=True).start()
    refused.wait()
"""

STEP = """
import os, signal, sys, threading, time
from kestrix.program import Program

def step(x: int) -> int:
    return x + 1

def loop_on(call, looping):
    # Calls once, waits until every thread of `looping` (a Barrier) has, and
    # calls without end.
    call()
    looping.wait()
    while True:
        call()
""" + THE_EXIT_WAITS

# Threads that use programs as the main thread returns: each process ends as
# the program asks, with nothing of the project's printed.
AT_EXIT = {
    # Ctrl-C ends a join inside a request and the request, and the process
    # exits at once while the joined thread takes the program.
    "joined thread interrupted": """
signal.signal(signal.SIGINT, signal.default_int_handler)
prog = Program()

def rate():
    thread = threading.Thread(target=prog.compiled_count)
    thread.start()
    # Sent from inside the request, which it ends wherever it lands.
    threading.Timer(0.2, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
    # In short steps: a signal that lands before a join that waits without a
    # time limit begins is handled only as that join ends.
    while thread.is_alive():
        thread.join(0.01)
    return float

def tax(x: "rate()") -> float:
    return x

try:
    prog.compile(tax)
except KeyboardInterrupt:
    print("ended")
""",
    # Daemon threads that read and compile without end: the exit waits for the
    # calls they have under way and abandons them at their next.
    "daemon threads that read and compile": """
prog = Program()
prog.compile(step)
looping = threading.Barrier(4)

def read():
    prog.compiled_count()
    prog.format_function_instructions("step$Int")

def compile_():
    Program().compile(step)

for call in (read, read, compile_):
    threading.Thread(target=loop_on, args=(call, looping), daemon=True).start()
looping.wait()
print("ended")
""",
    # Eight daemon threads that loop on requests do not keep the exit waiting.
    "eight daemon threads that loop on requests": """
looping = threading.Barrier(9)
for _ in range(8):
    threading.Thread(target=loop_on, args=(lambda: Program().compile(step), looping), daemon=True).start()
looping.wait()
print("ended")
""",
    # A daemon thread's request whose model code hands a compile of another
    # program to a thread of its own and joins it, while the exit waits.
    "a request that joins a thread that compiles": """
inside = threading.Event()

def rate():
    inside.set()
    the_exit_waits()
    worker = threading.Thread(target=lambda: Program().compile(step))
    worker.start()
    worker.join()
    return float

def tax(x: "rate()") -> float:
    return x

threading.Thread(target=lambda: Program().compile(tax), daemon=True).start()
inside.wait()
print("ended", flush=True)
""",
    # Threads without a threading.Thread object, which Python never joins,
    # that loop on requests.
    "threads of _thread that loop on requests": """
import _thread
looping = threading.Barrier(3)
for _ in range(2):
    _thread.start_new_thread(loop_on, (lambda: Program().compile(step), looping))
looping.wait()
print("ended")
""",
    # The model's code in a request that the exit waits for starts a daemon
    # thread that loops on requests.
    "a request that starts a daemon thread that loops on requests": """
inside = threading.Event()
looping = threading.Barrier(2)

def rate():
    inside.set()
    the_exit_waits()
    threading.Thread(target=loop_on, args=(lambda: Program().compile(step), looping), daemon=True).start()
    looping.wait()
    return float

def tax(x: "rate()") -> float:
    return x

threading.Thread(target=lambda: Program().compile(tax), daemon=True).start()
inside.wait()
print("ended", flush=True)
""",
    # The exit handlers run by hand while a daemon thread computes in a
    # request, which no later call follows: the exit still waits for it.
    "exit handlers run by hand": """
import atexit
inside = threading.Event()

def busy():
    inside.set()
    # Until the main thread has returned, and a while longer.
    while threading.main_thread().is_alive():
        pass
    began = time.monotonic()
    while time.monotonic() - began < 0.5:
        pass
    return float

def tax(x: "busy()") -> float:
    return x

threading.Thread(target=lambda: Program().compile(tax), daemon=True).start()
inside.wait()
atexit._run_exitfuncs()
print("ended")
""",
    # Daemon threads that loop on calls while they make garbage whose
    # finalizers give up the interpreter lock: the call under way when the
    # exit's wait begins runs collections of it, and the threads that loop
    # leave the interpreter lock to it.
    "daemon threads that loop on calls while the collector runs slow finalizers": """
import gc

class Slow:
    def __init__(self):
        self.me = self

    def __del__(self):
        time.sleep(0.0005)

def loop():
    made = 0
    while True:
        if made < 3000:
            Slow()
            made += 1
        Program()

gc.set_threshold(5, 1, 1)
for _ in range(4):
    threading.Thread(target=loop, daemon=True).start()
time.sleep(0.3)
print("ended", flush=True)
""",
    # A daemon thread that still holds a compiled program when the process ends.
    "a daemon thread that holds a program": """
holding = threading.Event()

def hold():
    prog = Program()
    prog.compile(step)
    holding.set()
    time.sleep(100)

threading.Thread(target=hold, daemon=True).start()
holding.wait()
print("ended")
""",
    # A program kept at module level while the collector has a callback, which
    # keeps it alive past the collector's last pass.
    "a module-level program with a collector callback": """
import gc
prog = Program()
prog.compile(step)
gc.callbacks.append(lambda phase, info: None)
print("ended")
""",
}


@pytest.mark.parametrize("script", _cases(AT_EXIT, ["a request that joins a thread that compiles",
                                                   "a request that starts a daemon thread that loops on requests"]))
def test_threads_that_use_programs_as_the_process_exits(script, tmp_path):
    assert _run_side_by_side(STEP + AT_EXIT[script], tmp_path) == [(0, "ended\n", "")] * RUNS


# What Python code may do to atexit before the exit: the exit still waits
# for a daemon thread's request under way, which prints what it compiled.
SLOW_REQUEST_AT_EXIT = THE_EXIT_WAITS + """
import os

inside = threading.Event()
written = []

def slow_int():
    if not written:  # an annotation may be evaluated more than once
        inside.set()
        the_exit_waits()
        os.write(1, b"done\\n")  # in the request, which the exit waits for
        written.append(True)
    return int

def slow(x: "slow_int()") -> int:
    return x

threading.Thread(target=lambda: Program().compile(slow), daemon=True).start()
inside.wait()
"""

ATEXIT_REPLACED = {
    "the first request under mock.patch of atexit.register": """
import sys, threading, time
from unittest import mock
from kestrix.program import Program

def first(x: int) -> int:
    return x

with mock.patch("atexit.register"):
    Program().compile(first)
""",
    "the first import under mock.patch of atexit.register": """
import sys, threading, time
from unittest import mock
with mock.patch("atexit.register"):
    from kestrix.program import Program
""",
    "exit handlers cleared by hand and a request, under mock.patch of atexit.register": """
import atexit, sys, threading, time
from unittest import mock
from kestrix.program import Program

def first(x: int) -> int:
    return x

with mock.patch("atexit.register"):
    atexit._clear()
    Program().compile(first)
""",
    "atexit.register replaced for good by a library's own, and the exit handlers run by hand": """
import atexit, sys, threading, time
collected = []
atexit.register = lambda func, *args, **kwargs: collected.append(func)
from kestrix.program import Program
atexit._run_exitfuncs()
Program()
""",
}


@pytest.mark.parametrize("case", list(ATEXIT_REPLACED))
def test_the_exit_waits_however_atexit_register_was_replaced(case, tmp_path):
    script = ATEXIT_REPLACED[case] + """
def step(x: int) -> int:
    return x + 1
""" + SLOW_REQUEST_AT_EXIT
    assert _run_side_by_side(script, tmp_path, runs=4) == [(0, "done\n", "")] * 4


# Exit handlers run or cleared by hand are no exit, in an exit handler or in a
# thread after the main thread returned: the main thread's request in an exit
# handler registered afterwards compiles.
BY_HAND = {
    "in an exit handler": """
def by_hand():
    if late not in ran:  # handlers run by hand run this one again
        ran.append(late)
        getattr(atexit, sys.argv[1])()
        atexit.register(late)

atexit.register(by_hand)
""",
    "in a thread after the main thread returned": """
def by_hand():
    threading.main_thread().join()
    getattr(atexit, sys.argv[1])()
    atexit.register(late)

threading.Thread(target=by_hand).start()
""",
}


@pytest.mark.parametrize("how", ["_run_exitfuncs", "_clear"])
@pytest.mark.parametrize("where", list(BY_HAND))
def test_exit_handlers_run_by_hand_are_no_exit(where, how, tmp_path):
    script = STEP + """
import atexit
Program().compile(step)
ran = []

def late():
    print(Program().compile(step), flush=True)
""" + BY_HAND[where]
    assert _run_side_by_side(script, tmp_path, runs=3, args=[how]) == [(0, "['step$Int']\n", "")] * 3


FINALIZERS_AT_EXIT = {
    # A finalizer that the interpreter runs as it finalizes, with no request
    # made before: every module it needs was loaded before the end.
    "a finalizer run as the interpreter finalizes compiles": STEP + """
class Late:
    def __del__(self):
        print(Program().compile(step), flush=True)

held = Late()
""",
    # The finalizer of an exit handler's argument starts a thread that compiles
    # and joins it: the exit's wait comes after it.
    "the finalizer of an exit handler's argument starts a thread that compiles": STEP + """
import atexit

class Argument:
    def __del__(self):
        thread = threading.Thread(target=lambda: print(Program().compile(step), flush=True))
        thread.start()
        thread.join()

atexit.register(lambda argument: None, Argument())
""",
    # The project is imported for the first time by a finalizer that the
    # collector runs as the interpreter finalizes (the argument of an exit
    # handler that refers to itself outlives the handlers): Python still
    # imports then, and the project works.
    "the project first imported by a finalizer as the interpreter finalizes": """
import atexit, os

class Late:
    def __init__(self):
        self.me = self

    def __del__(self):
        from kestrix.program import Program

        def step(x: int) -> int:
            return x + 1

        os.write(1, (repr(Program().compile(step)) + "\\n").encode())

atexit.register(lambda x: None, Late())
import numpy
""",
}


@pytest.mark.parametrize("case", _cases(FINALIZERS_AT_EXIT,
                                       ["the finalizer of an exit handler's argument starts a thread that compiles"],
                                       reading_files_at_teardown=["a finalizer run as the interpreter finalizes compiles"]))
def test_finalizers_at_exit_that_compile(case, tmp_path):
    assert _run_side_by_side(FINALIZERS_AT_EXIT[case], tmp_path, runs=3) == [(0, "['step$Int']\n", "")] * 3


def test_a_signal_handler_that_reads_and_exits_while_its_thread_waits_for_the_program(tmp_path):
    # The main thread reads without end beside three daemon threads that loop
    # on requests; SIGTERM's handler reads the program and exits.
    script = STEP + """
prog = Program()
prog.compile(step)

def loop():
    while True:
        prog.compile(step)

for _ in range(3):
    threading.Thread(target=loop, daemon=True).start()

def on_term(*_):
    print(prog.compiled_count())
    sys.exit(0)

signal.signal(signal.SIGTERM, on_term)
sys.stderr.write("reading\\n")
sys.stderr.flush()
while True:
    prog.compiled_count()
"""
    ended = _interrupted_side_by_side(script, tmp_path, signum=signal.SIGTERM)
    assert ended == [("reading\n", 0, "1\n", "")] * RUNS


# A daemon thread is inside a call into the core as the main thread returns:
# the collector, run by an allocation in that call, runs a finalizer that
# waits until the interpreter finalizes (a second at most), and so asks for the
# interpreter lock again inside the call. The exit waits for the call.
IN_A_CALL = STEP + """
import gc
from kestrix.interpreter.function_registry import FunctionRegistry
from kestrix.interpreter.type_utils import make_type_info
inside = threading.Event()

class Finalized:
    def __init__(self):
        self.me = self

    def __del__(self):
        inside.set()
        began = time.monotonic()
        while not sys.is_finalizing() and time.monotonic() - began < 1:
            time.sleep(0.001)

def call():
    if sys.argv[1] == "freeing an object of the core":
        prog = Program()
        prog._gate.data_model = Finalized()
        prog._gate.data_model.me = None
        del prog
        return
    gc.collect()
    gc.disable()
    Finalized()
    gc.set_threshold(1)
    gc.enable()
    if sys.argv[1] == "making an object of the core":
        FunctionRegistry()
    else:
        make_type_info("Int")

threading.Thread(target=call, daemon=True).start()
inside.wait()
print("ended")
"""


@pytest.mark.parametrize("call", ["making an object of the core", "freeing an object of the core",
                                  "a function of the core"])
def test_a_call_into_the_core_that_runs_a_finalizer_as_the_process_exits(call, tmp_path):
    assert _run_side_by_side(IN_A_CALL, tmp_path, runs=4, args=[call]) == [(0, "ended\n", "")] * 4


EXIT_HANDLER = """
import atexit, os, sys, threading, time

def step(x: int) -> int:
    return x + 1

def work():
    from kestrix.program import Program
    for _ in range(200):
        Program().compile(step)

looping = threading.Event()  # set once loop() has compiled

def loop():
    from kestrix.program import Program
    while True:
        Program().compile(step)
        looping.set()

def child_ends(pid):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return "hung"

def handler():
    from kestrix.program import Program
%s

# Exit handlers run in the reverse order of their registration: one registered
# before the import runs after any the front end may have, one registered
# after it runs before them.
if sys.argv[1] == "before":
    atexit.register(handler)
import kestrix.program
if sys.argv[1] == "after":
    atexit.register(handler)
"""

EXIT_HANDLERS = {
    # A thread that an exit handler starts and joins compiles.
    "starts a thread that compiles and joins it": ("""
    thread = threading.Thread(target=lambda: print(Program().compile(step)))
    thread.start()
    thread.join()
    print("joined")""", "['step$Int']\njoined\n"),
    # Threads that an exit handler starts and leaves running: their requests
    # end with the exit, which ends quietly.
    "starts threads that make requests and leaves them": ("""
    threading.Thread(target=work).start()
    for _ in range(4):
        threading.Thread(target=work, daemon=True).start()
    print("started")""", "started\n"),
    "starts a daemon thread that loops on requests": ("""
    threading.Thread(target=loop, daemon=True).start()
    looping.wait()
    print("started")""", "started\n"),
    # A child forked by an exit handler goes on with the exit as its own.
    "forks, and the child starts a daemon thread that loops on requests": ("""
    pid = os.fork()
    if pid == 0:
        threading.Thread(target=loop, daemon=True).start()
        looping.wait()
        return
    print("child", child_ends(pid))""", "child 0\n"),
}


@pytest.mark.parametrize("registered", ["before", "after"])
@pytest.mark.parametrize("case", _cases(EXIT_HANDLERS, EXIT_HANDLERS))
def test_exit_handlers_that_start_threads_or_fork_in_either_order(case, registered, tmp_path):
    handler, out = EXIT_HANDLERS[case]
    assert _run_side_by_side(EXIT_HANDLER % handler, tmp_path, runs=4, args=[registered]) == [(0, out, "")] * 4


@STARTS_THREADS_AT_EXIT
def test_a_thread_an_exit_handler_leaves_running_compiles_while_later_handlers_run(tmp_path):
    # The handler registered after the import runs first and starts a thread
    # that compiles; the one registered before it runs last, and waits until
    # the thread has compiled.
    script = """
import atexit, threading

def step(x: int) -> int:
    return x + 1

compiled = threading.Event()
atexit.register(lambda: compiled.wait(60))
import kestrix.program

def compiles():
    print(kestrix.program.Program().compile(step), flush=True)
    compiled.set()

atexit.register(lambda: threading.Thread(target=compiles).start())
"""
    assert _run_side_by_side(script, tmp_path, runs=4) == [(0, "['step$Int']\n", "")] * 4


# A request under way when the exit's wait begins hands work to other threads
# and waits for it: a thread it starts and joins, a worker thread fed by a
# queue, a ThreadPool it makes. The work runs while the exit waits.
HANDED_ON = {
    "a thread it starts and joins": """
def hand_on():
    compiled = []
    thread = threading.Thread(target=lambda: compiled.append(Program().compile(step)))
    thread.start()
    thread.join()
    return compiled[0]
""",
    "a queue fed by a worker thread": """
import queue
jobs, results = queue.Queue(), queue.Queue()

def worker():
    while True:
        jobs.get()
        results.put(Program().compile(step))

threading.Thread(target=worker, daemon=True).start()

def hand_on():
    jobs.put(1)
    return results.get()
""",
    "a ThreadPool": """
from multiprocessing.pool import ThreadPool

def hand_on():
    with ThreadPool(2) as pool:
        return pool.map(lambda _: Program().compile(step), range(4))[-1]
""",
}


# The model's `rate()` runs in a daemon thread's request, which the exit waits
# for once the main thread, which waits for `inside`, has returned.
IN_A_REQUEST_THE_EXIT_WAITS_FOR = """
def tax(x: "rate()") -> float:
    return x

threading.Thread(target=lambda: Program().compile(tax), daemon=True).start()
inside.wait()
"""

# What a call refused while the exit waits raises.
REFUSED = ("cannot compile or read a program in this thread: the interpreter has run its exit handlers and waits only "
           "for the reads and requests already under way before it finalizes, so this thread ends here")


@pytest.mark.parametrize("case", _cases(HANDED_ON, ["a thread it starts and joins", "a ThreadPool"]))
def test_a_request_under_way_at_the_exit_that_hands_work_to_other_threads_ends(case, tmp_path):
    script = STEP + HANDED_ON[case] + """
inside = threading.Event()
said = []

def rate():
    if not said:
        inside.set()
        the_exit_waits()
        said.append(hand_on())
        print(said[0], flush=True)
    return float

""" + IN_A_REQUEST_THE_EXIT_WAITS_FOR
    assert _run_side_by_side(script, tmp_path, runs=3) == [(0, "['step$Int']\n", "")] * 3


@STARTS_THREADS_AT_EXIT
def test_a_call_begun_once_the_calls_under_way_at_the_exit_ended_ends_its_thread(tmp_path):
    # Once the exit waits for it, the request starts a second one, which waits
    # in turn until a third thread has been refused; that thread compiles once
    # the first request has ended: its call ends it, while the exit still waits
    # for the second request. A thread that catches the SystemExit and calls
    # again is refused again, after a pause each time.
    script = STEP + """
inside = threading.Event()
said = []
second_inside = threading.Event()
first_ended = threading.Event()
refused = threading.Event()

def long_rate():
    second_inside.set()
    refused.wait()  # the exit waits for this request meanwhile
    return float

def long_(x: "long_rate()") -> float:
    return x

def late():
    first_ended.wait()
    # The exit's wait sees the first request's end a moment later.
    deadline = time.monotonic() + 60
    message = "never refused"
    while time.monotonic() < deadline:
        try:
            Program().compile(step)
        except SystemExit as ended:
            message = str(ended)
            break
    # A refused call pauses a millisecond at least.
    began = time.monotonic()
    for _ in range(100):
        try:
            Program().compile(step)
        except SystemExit:
            pass
    print(message, time.monotonic() - began >= 0.1, flush=True)
    refused.set()

def rate():
    if not said:
        said.append(True)
        inside.set()
        the_exit_waits()
        threading.Thread(target=lambda: Program().compile(long_), daemon=True).start()
        second_inside.wait()
        threading.Thread(target=late, daemon=True).start()
    return float

def tax(x: "rate()") -> float:
    return x

def first():
    Program().compile(tax)
    first_ended.set()

threading.Thread(target=first, daemon=True).start()
inside.wait()
"""
    said = REFUSED + " True\n"
    assert _run_side_by_side(script, tmp_path, runs=3) == [(0, said, "")] * 3


@STARTS_THREADS_AT_EXIT
def test_a_thread_that_loops_on_calls_while_the_exit_waits_is_ended_after_a_thousand(tmp_path):
    # The request the exit waits for waits in turn until a thread that loops on
    # reads has been ended: the thread begins a thousand calls while the exit
    # waits, and its next one ends it.
    script = STEP + """
prog = Program()
inside = threading.Event()
ended = threading.Event()
said = []

def loop():
    calls = 0
    try:
        while True:
            prog.compiled_count()
            calls += 1
    except SystemExit as refusal:
        print(calls >= 1000, refusal, flush=True)
        ended.set()
        raise

def rate():
    if not said:
        said.append(True)
        inside.set()
        the_exit_waits()
        threading.Thread(target=loop, daemon=True).start()
        print(ended.wait(120), flush=True)
    return float

""" + IN_A_REQUEST_THE_EXIT_WAITS_FOR
    said = "True " + REFUSED + "\nTrue\n"
    assert _run_side_by_side(script, tmp_path, runs=3) == [(0, said, "")] * 3


# Each writes its first line to standard error once the exit waits.
INTERRUPTED = {
    # Model code that computes without end in a daemon thread's request.
    "a request that never ends": ("""
def spin():
    inside.set()
    the_exit_waits()
    os.write(2, b"exiting\\n")
    while True:
        pass

def tax(x: "spin()") -> float:
    return x

threading.Thread(target=lambda: Program().compile(tax), daemon=True).start()
""", "1 thread", "it"),
    # The model's code joins a thread whose request reads the same program:
    # the two wait for each other, and so does the exit.
    "a request and a read that wait for each other": ("""
prog = Program()
reading = threading.Event()

def read_back():
    reading.set()
    prog.compiled_count()
    return float

def reads(x: "read_back()") -> float:
    return x

def rate():
    reader = threading.Thread(target=lambda: Program().compile(reads))
    reader.start()
    inside.set()
    reading.wait()
    the_exit_waits()
    os.write(2, b"exiting\\n")
    reader.join()
    return float

def tax(x: "rate()") -> float:
    return x

threading.Thread(target=lambda: prog.compile(tax), daemon=True).start()
""", "2 threads", "them"),
}


@pytest.mark.parametrize("case", list(INTERRUPTED))
def test_ctrl_c_while_the_exit_waits_ends_the_process_at_once(case, tmp_path):
    body, threads, pronoun = INTERRUPTED[case]
    script = (STEP + "signal.signal(signal.SIGINT, signal.default_int_handler)\ninside = threading.Event()\n"
              + body + "inside.wait()\nprint('written before the exit')\n")
    ended = _interrupted_side_by_side(script, tmp_path)
    said = (f"KeyboardInterrupt while the exit waited for {threads} still in a request or read of a program: the "
            f"process ends now, without finishing {pronoun} or running the rest of its exit\n")
    # Standard output, block-buffered in a pipe, is flushed; the process ends
    # as Python ends on an interrupt, by SIGINT.
    assert ended == [("exiting\n", -signal.SIGINT, "written before the exit\n", said)] * RUNS


# What follows the last line where Python's exit prints a traceback: one
# that ends with the line Python's own traceback ends with.
TRACEBACK = "a traceback"

# What SIGTERM's handler raises while the exit waits for a request that never
# ends, with the status the process ends with, what stands before "while" in
# its last line (the exception's own text where it has one that can be
# printed, its name where its text cannot be had) and what follows that line.
# Both the status and what follows are those of Python's own exit: by SIGINT
# for KeyboardInterrupt itself alone; a SystemExit's code (a subclass's, or a
# class's derived from SystemExit and KeyboardInterrupt) as Python code reads
# it, None (or none given) as 0, an int as itself, anything else printed to
# standard error with status 1; any other exception, a subclass of
# KeyboardInterrupt among them, 1, after its traceback.
ENDING_EXCEPTIONS = {
    "SystemExit with a status": ("raise SystemExit(7)", 7, "SystemExit: 7", ""),
    "sys.exit()": ("sys.exit()", 0, "SystemExit", ""),
    "SystemExit raised bare": ("raise SystemExit", 0, "SystemExit", ""),
    "SystemExit(None)": ("raise SystemExit(None)", 0, "SystemExit: None", ""),
    "SystemExit with a text": ("raise SystemExit('stopped by SIGTERM')", 1, "SystemExit: stopped by SIGTERM",
                               "stopped by SIGTERM\n"),
    "a subclass of SystemExit": ("""
    class Stop(SystemExit):
        pass
    raise Stop(4)""", 4, "Stop: 4", ""),
    "SystemExit whose code reads otherwise in Python": ("""
    class Stop(SystemExit):
        code = 5
    raise Stop()""", 5, "Stop", ""),
    "SystemExit whose code cannot be read": ("""
    class Stop(SystemExit):
        @property
        def code(self):
            raise AttributeError("no code")
    raise Stop('stopped')""", 1, "Stop: stopped", "stopped\n"),
    "SystemExit with a status a C long cannot hold": ("raise SystemExit(2 ** 70)", 255,
                                                      "SystemExit: 1180591620717411303424", ""),
    "KeyboardInterrupt itself": ("raise KeyboardInterrupt('stopped')", -signal.SIGINT, "KeyboardInterrupt: stopped",
                                 ""),
    "a subclass of KeyboardInterrupt": ("""
    class Interrupted(KeyboardInterrupt):
        pass
    raise Interrupted('stopped')""", 1, "Interrupted: stopped", TRACEBACK),
    "a class derived from SystemExit and KeyboardInterrupt": ("""
    class Stop(SystemExit, KeyboardInterrupt):
        pass
    raise Stop(6)""", 6, "Stop: 6", ""),
    # KeyboardInterrupt's __init__ comes first and sets no code: Python code
    # reads None.
    "a class derived from KeyboardInterrupt and SystemExit": ("""
    class Stop(KeyboardInterrupt, SystemExit):
        pass
    raise Stop(6)""", 0, "Stop: 6", ""),
    "an exception": ("raise LookupError('stopped')", 1, "LookupError: stopped", TRACEBACK),
    "an exception whose __str__ raises": ("""
    class Unprintable(Exception):
        def __str__(self):
            raise RuntimeError("no text")
    raise Unprintable()""", 1, "Unprintable", TRACEBACK),
    "an exception whose text cannot be encoded": ("raise ValueError('lone \\udcff surrogate')", 1,
                                                  "ValueError: lone \\udcff surrogate", TRACEBACK),
    "a RecursionError at the recursion limit": ("""
    def deeper():
        deeper()
    deeper()""", 1, "RecursionError: maximum recursion depth exceeded", TRACEBACK),
    "SystemExit with standard error replaced by one whose writes raise": ("""
    class Broken:
        def write(self, text):
            raise OSError("no room")
        flush = write
    sys.stderr = Broken()
    raise SystemExit(3)""", 3, "SystemExit: 3", ""),
    "SystemExit whose code is an object that cannot be printed": ("""
    class Code:
        def __repr__(self):
            raise RuntimeError("no text")
        __str__ = __repr__
    raise SystemExit(Code())""", 1, "SystemExit", "\n"),
}

# Where Python itself, with no thread in a request, ends otherwise: it cannot
# flush standard error as the interpreter finalizes, and ends with 120; the
# exit's wait ends the process without finalizing.
PYTHON_ENDS_OTHERWISE = {"SystemExit with standard error replaced by one whose writes raise": 120}
# Where Python itself prints otherwise: the traceback of an interrupt, for
# which the last line stands, as it does for Ctrl-C.
PYTHON_PRINTS_OTHERWISE = {"KeyboardInterrupt itself": TRACEBACK}
# Where Python 3.12 and later print more after that: the error they met while
# reading a code they cannot use, whose last line is this. The status is the same.
PYTHON_ALSO_PRINTS = {
    "SystemExit with a status a C long cannot hold": "OverflowError: Python int too large to convert to C long",
    "SystemExit whose code is an object that cannot be printed": "RuntimeError: no text",
} if sys.version_info >= (3, 12) else {}

SIGTERM_HANDLER = """
def on_term(*_):
    {raised}

signal.signal(signal.SIGTERM, on_term)
"""


def _python_ends(raised, tmp_path):
    """(status, standard error) of plain Python, with no thread in a request,
    whose main thread sleeps as SIGTERM's handler runs `raised`. It sleeps in
    short steps: a signal that lands after the interpreter's last check and
    before a sleep begins is handled as the sleep ends."""
    script = "import os, signal, sys, time\n" + SIGTERM_HANDLER.format(raised=raised) + """
os.write(2, b"sleeping\\n")
while True:
    time.sleep(0.01)
"""
    [(mark, status, out, err)] = _interrupted_side_by_side(script, tmp_path, runs=1, signum=signal.SIGTERM)
    assert (mark, out) == ("sleeping\n", "")
    return status, err


def _the_same_print(printed, python_says, said):
    """Whether `said` (what follows the last line) is `printed`, and `python_says`
    is what Python prints there: `printed` itself, or a traceback that ends as
    `said` ends where `printed` is TRACEBACK."""
    if printed != TRACEBACK:
        return said == printed
    return (said.startswith("Traceback (most recent call last):\n")
            and python_says.startswith("Traceback (most recent call last):\n")
            and said.splitlines()[-1] == python_says.splitlines()[-1])


@pytest.mark.parametrize("case", list(ENDING_EXCEPTIONS))
def test_a_signal_handlers_exception_while_the_exit_waits_ends_the_process(case, tmp_path):
    raised, status, line, printed = ENDING_EXCEPTIONS[case]
    python_status, python_says = _python_ends(raised, tmp_path)
    assert python_status == PYTHON_ENDS_OTHERWISE.get(case, status)
    python_prints = PYTHON_PRINTS_OTHERWISE.get(case, printed)
    if python_prints == TRACEBACK:
        assert python_says.startswith("Traceback (most recent call last):\n"), python_says
        if printed != TRACEBACK:  # the last line stands for it
            assert python_says.splitlines()[-1] == line
    elif case in PYTHON_ALSO_PRINTS:
        assert python_says.startswith(python_prints), python_says
        assert python_says.splitlines()[-1] == PYTHON_ALSO_PRINTS[case], python_says
    else:
        assert python_says == python_prints
    script = STEP + SIGTERM_HANDLER.format(raised=raised) + """
inside = threading.Event()
""" + INTERRUPTED["a request that never ends"][0] + """
inside.wait()
print('written before the exit')
"""
    said = (f"{line} while the exit waited for 1 thread still in a request or read of a program: the process ends "
            "now, without finishing it or running the rest of its exit\n")
    for mark, ended, out, err in _interrupted_side_by_side(script, tmp_path, runs=2, signum=signal.SIGTERM):
        assert (mark, ended, out, err[:len(said)]) == ("exiting\n", status, "written before the exit\n", said)
        assert _the_same_print(printed, python_says, err[len(said):]), (err, python_says)


def test_ctrl_c_as_the_main_thread_returns_from_nested_requests(tmp_path):
    script = STEP + """
signal.signal(signal.SIGINT, signal.default_int_handler)

def inner():
    Program().compile(step)
    return float

def tax(x: "inner()") -> float:
    return x

looping = threading.Barrier(5)
for _ in range(4):
    threading.Thread(target=loop_on, args=(lambda: Program().compile(tax), looping), daemon=True).start()
looping.wait()
sys.stderr.write("exiting\\n")
"""
    for mark, status, out, err in _interrupted_side_by_side(script, tmp_path, runs=8):
        assert mark == "exiting\n"
        # Wherever the interrupt lands (the join of the main thread's end, the
        # exit's wait, or after it), the process ends by it or as it meant to.
        assert status in (0, -signal.SIGINT), (status, err)
        assert "terminate called" not in err and "Fatal Python error" not in err


FORKED = STEP + """
import os

def child_ends(pid):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return "hung"
"""


def test_a_forked_child_waits_at_exit_only_for_its_own_calls(tmp_path):
    script = FORKED + """
looping = threading.Barrier(2)
threading.Thread(target=loop_on, args=(lambda: Program().compile(step), looping), daemon=True).start()
looping.wait()
pid = os.fork()
if pid == 0:
    sys.exit(0)
print(child_ends(pid))
"""
    assert _run_side_by_side(script, tmp_path) == [(0, "0\n", "")] * RUNS


BUSY_AT_FORK = FORKED + """
import multiprocessing

inside = threading.Event()
release = threading.Event()

def slow():
    inside.set()
    release.wait()
    return float

def tax(x: "slow()") -> float:
    return x

def double(x: int) -> int:
    return x * 2

other = Program()
other.compile(step)
prog = Program()
threading.Thread(target=lambda: prog.compile(tax), daemon=True).start()
inside.wait()

def in_child():
    said = []
    for name, use in [("read", prog.compiled_count), ("request", lambda: prog.compile(step))]:
        try:
            use()
        except RuntimeError as refused:
            said.append(f"{name}: {refused}")
    other.compile(double)
    said.append(str(other.compiled_functions()))
    said.append(str(Program().compile(step)))
    print("\\n".join(said), flush=True)

if sys.argv[1:] == ["multiprocessing"]:
    child = multiprocessing.get_context("fork").Process(target=in_child)
    child.start()
    child.join(60)
    print(child.exitcode if not child.is_alive() else "hung")
else:
    pid = os.fork()
    if pid == 0:
        in_child()
        os._exit(0)
    print(child_ends(pid))
release.set()
"""


@pytest.mark.parametrize("how", ["fork", "multiprocessing"])
def test_a_program_another_thread_was_in_at_the_fork_is_refused_in_the_child(how, tmp_path):
    path = _written(BUSY_AT_FORK, tmp_path)
    processes = [_start(path, how) for _ in range(4)]
    refusal = ("this program cannot be used in this process: another thread was in a request or read of it when the "
               "process forked, and that thread does not run here; make a new Program in this process")
    out = f"read: {refusal}\nrequest: {refusal}\n['step$Int', 'double$Int']\n['step$Int']\n0\n"
    assert [_ended(process) for process in processes] == [(0, out, "")] * 4


def test_an_after_fork_hook_registered_before_the_import_is_refused_a_program_another_thread_was_in(tmp_path):
    # Python runs after-fork hooks in the order they were registered: this one
    # runs before any the front end may have, and still gets the refusal.
    script = """
import os, threading
said = []

def in_child():
    try:
        prog.compiled_count()
        said.append("read")
    except RuntimeError as refused:
        said.append(str(refused))

os.register_at_fork(after_in_child=in_child)
""" + BUSY_AT_FORK.replace("pid = os.fork()\n    if pid == 0:\n        in_child()",
                           "pid = os.fork()\n    if pid == 0:\n        print(said[0], flush=True)")
    path = _written(script, tmp_path)
    processes = [_start(path, "fork") for _ in range(4)]
    refusal = ("this program cannot be used in this process: another thread was in a request or read of it when the "
               "process forked, and that thread does not run here; make a new Program in this process")
    assert [_ended(process) for process in processes] == [(0, f"{refusal}\n0\n", "")] * 4


def test_a_program_the_forking_thread_is_in_goes_on_in_the_child(tmp_path):
    # The model's own code forks in the middle of a request: the child finishes
    # that request, and its program is the child's to use.
    script = FORKED + """
prog = Program()
child = []

def forks():
    if not child:  # an annotation may be evaluated more than once
        pid = os.fork()
        child.append(True if pid == 0 else pid)
    return float

def tax(x: "forks()") -> float:
    return x

prog.compile(tax)
if child == [True]:
    prog.compile(step)
    print(prog.compiled_functions(), flush=True)
    os._exit(0)
print(child_ends(child[0]))
"""
    assert _run_side_by_side(script, tmp_path, runs=3) == [(0, "['tax$Float', 'step$Int']\n0\n", "")] * 3


LEAK_REPORT = "nanobind: leaked"


def test_objects_of_the_extension_alive_at_exit_are_reported_when_asked(tmp_path):
    # The report the suite turns on still shows an object held at exit, so a
    # run that holds nothing and prints no report means something.
    script = STEP + """
import kestrix.interpreter._native as native
native._report_leaks_at_exit(True)
held = []
holding = threading.Event()

def hold():
    held.append(Program())
    holding.set()
    time.sleep(100)

threading.Thread(target=hold, daemon=True).start()
holding.wait()
"""
    [(status, out, err)] = _run_side_by_side(script, tmp_path, runs=1)
    assert status == 0 and LEAK_REPORT in err


def test_a_process_that_drops_its_programs_leaves_nothing_of_the_extension_alive(tmp_path):
    script = STEP + """
import gc
import kestrix.interpreter._native as native
from tests.robustness import models as m
from tests.robustness import models_nested as mn
native._report_leaks_at_exit(True)

for entry in (m.good, m.uses_painted, m.bad_with_class, mn.entry_with_class, mn.entry_reading, mn.refused_after_helper):
    prog = mn.PROGRAM = Program()
    try:
        prog.compile(entry)
    except ValueError:
        pass
    for name in prog.compiled_functions():
        prog.format_function_instructions(name)
        prog.format_function_metadata(name)
    prog._data_model, prog._compiled_module
del prog
mn.PROGRAM = None
gc.collect()
print("ended")
"""
    path = tmp_path / "drops.py"
    path.write_text(script)
    root = str(Path(__file__).resolve().parents[2])
    done = subprocess.run([sys.executable, str(path)], capture_output=True, text=True, env={**ENV, "PYTHONPATH": root},
                          timeout=120)
    assert (done.returncode, done.stdout, done.stderr) == (0, "ended\n", "")
