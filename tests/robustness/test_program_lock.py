"""A program's lock under threads that take it again and again.

A thread that waits for a program gets it in turn, however often other threads
take it: no read or request waits for ever while another thread loops on
requests, and threads that loop on one program share it. A fork made while
threads take the program in turn finds its lock whole: the child reads the
program, or is told that another thread was in it.

Python code can run while a thread waits in line: a signal handler, which may
read or request the program its thread waits for, sleep while other threads
take it, raise, or fork. The line survives it, and a thread handed the
program always uses it and passes it on. A wait that would close a circle of
threads waiting for each other's programs is refused.

Each script runs in a process of its own under a time limit, three at once,
with Python's own thread switch interval and with a switch at nearly every
instruction.
"""

import subprocess
import sys

import pytest

from .cli_run import ENV, SCRIPT_COMMAND

RUNS = 3

SCRIPT = """
import os, sys, threading, time
if sys.argv[1] == "tiny":
    sys.setswitchinterval(1e-6)
from kestrix.program import Program

def step(x: int) -> int:
    return x + 1

prog = Program()
prog.compile(step)
# Progress is counted in turns, with a deadline that no machine, however busy,
# should reach: a thread may get no time at all for a second.
TURNS = 200
DEADLINE = time.monotonic() + 60
inside = threading.Event()
given_up = threading.Event()
held_until = []

def slow():
    inside.set()
    held_until[0]()
    return int

def held(x: "slow()") -> int:
    return x

def hold_the_program(until):
    # A daemon thread's request holds the program until `until()` returns, and
    # sets `given_up` once the request has ended; returns once it holds it.
    held_until.append(until)

    def request():
        prog.compile(held)
        given_up.set()

    threading.Thread(target=request, daemon=True).start()
    inside.wait()
"""

CASES = {
    # Reads of a program that another thread requests without pause: each read
    # gets the program.
    "reads while a thread loops on requests": """
looping = threading.Event()

def loop():
    while True:
        prog.compile(step)
        looping.set()

threading.Thread(target=loop, daemon=True).start()
looping.wait()
print([prog.compiled_count() for _ in range(50)] == [1] * 50)
""",
    # Two threads that loop on requests of one program share it: each keeps
    # requesting until both have had their turns.
    "two threads that loop on requests": """
counts = [0, 0]

def loop(i):
    while min(counts) < TURNS and time.monotonic() < DEADLINE:
        prog.compile(step)
        counts[i] += 1

threads = [threading.Thread(target=loop, args=(i,)) for i in range(2)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(min(counts) >= TURNS or counts)
""",
    # Three threads request and three read, each until all of them have had
    # their turns: every one of them gets them, and every read sees the
    # program whole.
    "threads that request and threads that read": """
requests = [0, 0, 0]
reads = [0, 0, 0]
wrong = []

def going_on():
    return min(requests + reads) < TURNS and time.monotonic() < DEADLINE

def request(i):
    while going_on():
        prog.compile(step)
        requests[i] += 1

def read(i):
    while going_on():
        if prog.compiled_functions() != ["step$Int"]:
            wrong.append(i)
        reads[i] += 1

threads = [threading.Thread(target=f, args=(i,)) for f in (request, read) for i in range(3)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print((min(requests + reads) >= TURNS and not wrong) or (requests, reads, wrong))
""",
    # Forks while two threads take the program in turn: in each child the
    # program is read, or refused as one another thread was in.
    "forks while threads take the program in turn": """
looping = threading.Barrier(3)

def loop():
    prog.compile(step)
    looping.wait()
    while True:
        prog.compile(step)
        prog.compiled_count()

for _ in range(2):
    threading.Thread(target=loop, daemon=True).start()
looping.wait()
outcomes = set()
for _ in range(20):
    pid = os.fork()
    if pid == 0:
        try:
            said = str(prog.compiled_functions())
        except RuntimeError as refused:
            said = str(refused)[:40]
        os.write(1, (said + "\\n").encode())
        os._exit(0)
    _, status = os.waitpid(pid, 0)
    outcomes.add(os.waitstatus_to_exitcode(status))
print(outcomes == {0} or outcomes)
""",
    # A signal handler of the waiting thread reads, or requests, the program
    # the thread waits for.
    "signal handlers that read the program their thread waits for": """
import signal
signal.signal(signal.SIGALRM, lambda *_: prog.compiled_count())
signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)

def loop():
    while True:
        prog.compile(step)

threading.Thread(target=loop, daemon=True).start()
reads = [prog.compiled_count() for _ in range(TURNS)]
signal.setitimer(signal.ITIMER_REAL, 0, 0)
print(set(reads) == {1})
""",
    "signal handlers that request the program their thread waits for": """
import signal
signal.signal(signal.SIGALRM, lambda *_: prog.compile(step))
signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)

def loop():
    while True:
        prog.compiled_count()

threading.Thread(target=loop, daemon=True).start()
names = {tuple(prog.compiled_functions()) for _ in range(TURNS)}
signal.setitimer(signal.ITIMER_REAL, 0, 0)
print(names == {("step$Int",)})
""",
    # A handler that lets the other threads run for a while, and raises: the
    # waiting thread goes without the program, and the others go on taking it.
    "signal handlers that sleep and raise": """
import signal

class Tick(Exception):
    pass

def tick(signum, frame):
    time.sleep(0.003)
    # Only while the main thread is in a read, where the loop below catches it.
    if frame is not None and frame.f_code.co_filename.endswith("program.py"):
        raise Tick()

counts = [0, 0, 0]

def loop(i):
    while True:
        prog.compile(step)
        counts[i] += 1

for i in range(3):
    threading.Thread(target=loop, args=(i,), daemon=True).start()
signal.signal(signal.SIGALRM, tick)
signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
ticks = reads = 0
while (ticks < 3 or reads < TURNS) and time.monotonic() < DEADLINE:
    try:
        prog.compiled_count()
        reads += 1
    except Tick:
        ticks += 1
signal.setitimer(signal.ITIMER_REAL, 0, 0)
before = sum(counts)
while sum(counts) == before and time.monotonic() < DEADLINE:
    time.sleep(0.01)
print((ticks >= 3 and reads >= TURNS and sum(counts) > before) or (ticks, reads, before, counts))
""",
    # The program is given up while the handler waits, so that it is the
    # waiting thread's turn; the handler raises: the program passes on.
    "a signal handler that raises after the program was given up": """
import signal

class Tick(Exception):
    pass

in_line = threading.Event()

def tick(signum, frame):
    # Once, while the main thread is in the read.
    if in_line.is_set() or frame is None or not frame.f_code.co_filename.endswith("program.py"):
        return
    in_line.set()
    given_up.wait(60)
    raise Tick()

hold_the_program(lambda: in_line.wait(60))
signal.signal(signal.SIGALRM, tick)
signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
try:
    prog.compiled_count()
    said = "read"
except Tick:
    said = "tick"
signal.setitimer(signal.ITIMER_REAL, 0, 0)
read = []
reader = threading.Thread(target=lambda: read.append(prog.compiled_count()), daemon=True)
reader.start()
reader.join(60)
print((said, read) == ("tick", [2]) or (said, read))
""",
    # The main thread, first in line, runs a storm of signal handlers while it
    # waits; the thread behind it sleeps until the program may be handed to
    # it, rather than at each signal.
    "a thread that waits behind a thread that runs signal handlers": """
import signal
used = []
in_line = threading.Event()
second = []

def until_the_thread_behind_waits():
    # Until the thread behind is in its read, where it waits in line, and a
    # while longer, handlers running meanwhile.
    while time.monotonic() < DEADLINE:
        frame = sys._current_frames().get(second[0].ident) if second else None
        if frame is not None and frame.f_code.co_name == "read" and frame.f_code.co_filename.endswith("program.py"):
            break
        time.sleep(0.001)
    time.sleep(0.5)

hold_the_program(until_the_thread_behind_waits)

def behind():
    in_line.wait(60)  # the main thread waits first
    began = time.thread_time()
    prog.compiled_count()
    used.append(time.thread_time() - began)

def storm(signum, frame):
    if not in_line.is_set() and frame is not None and frame.f_code.co_filename.endswith("program.py"):
        in_line.set()

signal.signal(signal.SIGALRM, storm)
signal.setitimer(signal.ITIMER_REAL, 0.0001, 0.0001)
second.append(threading.Thread(target=behind))
second[0].start()
prog.compiled_count()
signal.setitimer(signal.ITIMER_REAL, 0, 0)
second[0].join(60)
print(used[0] < 0.02 or used)
""",
    # A handler forks while its thread waits: the child's own read, once the
    # handler returns, gets the program or is refused, and never waits for ever.
    "signal handlers that fork while their thread waits": """
import signal
forked = []
child = []

def fork(*_):
    # Ten children: a tick that comes after the tenth (before the timer is
    # stopped) forks none, whose child would go on past the loop below.
    if len(forked) >= 10:
        return
    pid = os.fork()
    if pid == 0:
        signal.setitimer(signal.ITIMER_REAL, 0, 0)
        child.append(True)
    else:
        forked.append(pid)

def loop():
    while True:
        prog.compile(step)

threading.Thread(target=loop, daemon=True).start()
signal.signal(signal.SIGALRM, fork)
signal.setitimer(signal.ITIMER_REAL, 0.02, 0.02)
while len(forked) < 10:
    try:
        prog.compiled_count()
        said = str(prog.compiled_functions())
    except RuntimeError as refused:
        said = str(refused)[:40]
    if child:
        os.write(1, (said + "\\n").encode())
        os._exit(0)
signal.setitimer(signal.ITIMER_REAL, 0, 0)
outcomes = set()
for pid in forked:
    deadline = time.monotonic() + 60
    while not os.waitpid(pid, os.WNOHANG)[0]:
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            outcomes.add("hung")
            break
        time.sleep(0.01)
print(not outcomes or outcomes)
""",
}

def _ended_side_by_side(script, tmp_path, argument, hung):
    """(status, stdout, stderr) of RUNS processes of `script` run at once with
    `argument`; a process that has not ended within two minutes fails the test
    with the text `hung`."""
    path = tmp_path / "script.py"
    path.write_text(script)
    processes = [subprocess.Popen([*SCRIPT_COMMAND, str(path), argument], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, env=ENV) for _ in range(RUNS)]
    ended = []
    for process in processes:
        try:
            out, err = process.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            pytest.fail(hung)
        ended.append((process.returncode, out, err))
    return ended


CHILD_SAYS = {"['step$Int']", "this program cannot be used in this proc"}


@pytest.mark.parametrize("switching", ["default", "tiny"])
@pytest.mark.parametrize("case", list(CASES))
def test_threads_that_take_a_program_in_turn(case, switching, tmp_path):
    for returncode, out, err in _ended_side_by_side(SCRIPT + CASES[case], tmp_path, switching,
                                                      "a thread waited for the program for more than a minute"):
        lines = out.splitlines()
        assert (returncode, lines[-1:], err) == (0, ["True"], "")
        # What the forked children said, each a line before the last.
        assert set(lines[:-1]) <= CHILD_SAYS


CIRCLE = """
import sys, threading
from kestrix.program import Program

N = int(sys.argv[1])
programs = [Program() for _ in range(N)]
holding = threading.Barrier(N)
met = set()

def read_next(i):
    # Once every thread is in a request of its own program, each reads the
    # next thread's program.
    if i not in met:
        met.add(i)
        holding.wait()
    programs[(i + 1) % N].compiled_count()
    return int

def read_0():
    return read_next(0)

def read_1():
    return read_next(1)

def read_2():
    return read_next(2)

def f0(x: "read_0()") -> int:
    return x

def f1(x: "read_1()") -> int:
    return x

def f2(x: "read_2()") -> int:
    return x

said = []

def run(i):
    try:
        said.append(programs[i].compile([f0, f1, f2][i]))
    except ValueError as refused:
        said.append(f"{type(refused.__cause__).__name__}: {refused.__cause__}")

threads = [threading.Thread(target=run, args=(i,)) for i in range(N)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
for line in sorted(map(str, said)):
    print(line)
"""


@pytest.mark.parametrize("threads", [2, 3])
def test_a_wait_that_would_close_a_circle_of_threads_is_refused(threads, tmp_path):
    # Each thread is in a request of its own program and reads the next one's:
    # the thread whose wait would close the circle is refused, and the others
    # get the programs they wait for as the refused request ends.
    refusal = ("RuntimeError: cannot wait for this program: the thread in a request or read of it waits, itself or "
               "through other threads, for a program that this thread is in a request or read of, so the two would "
               "wait for each other for ever")
    for returncode, out, err in _ended_side_by_side(CIRCLE, tmp_path, str(threads),
                                                      "the threads waited for each other's programs"):
        refused, *compiled = out.splitlines()
        assert (returncode, err, refused) == (0, "", refusal)
        assert len(set(compiled)) == threads - 1 and set(compiled) <= {f"['f{i}$Int']" for i in range(threads)}
