"""A program's lock under threads that take it again and again.

A thread that waits for a program gets it in turn, however often other threads
take it: no read or request waits for ever while another thread loops on
requests, and threads that loop on one program share it. A fork made while
threads take the program in turn finds its lock whole: the child reads the
program, or is told that another thread was in it.

Each script runs in a process of its own under a time limit, three at once,
with Python's own thread switch interval and with a switch at nearly every
instruction.
"""

import subprocess
import sys

import pytest

from .cli_run import ENV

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
"""

CASES = {
    # Reads of a program that another thread requests without pause: each read
    # gets the program.
    "reads while a thread loops on requests": """
def loop():
    while True:
        prog.compile(step)

threading.Thread(target=loop, daemon=True).start()
time.sleep(0.1)
print([prog.compiled_count() for _ in range(50)] == [1] * 50)
""",
    # Two threads that loop on requests of one program share it.
    "two threads that loop on requests": """
counts = [0, 0]
stop = time.monotonic() + 1

def loop(i):
    while time.monotonic() < stop:
        prog.compile(step)
        counts[i] += 1

threads = [threading.Thread(target=loop, args=(i,)) for i in range(2)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(min(counts) >= sum(counts) / 5 or counts)
""",
    # Three threads request and three read: every one of them gets its turns,
    # and every read sees the program whole.
    "threads that request and threads that read": """
requests = [0, 0, 0]
reads = [0, 0, 0]
wrong = []
stop = time.monotonic() + 1

def request(i):
    while time.monotonic() < stop:
        prog.compile(step)
        requests[i] += 1

def read(i):
    while time.monotonic() < stop:
        if prog.compiled_functions() != ["step$Int"]:
            wrong.append(i)
        reads[i] += 1

threads = [threading.Thread(target=f, args=(i,)) for f in (request, read) for i in range(3)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
fair = min(requests) >= sum(requests) / 30 and min(reads) >= sum(requests) / 30
print((fair and not wrong) or (requests, reads, wrong))
""",
    # Forks while two threads take the program in turn: in each child the
    # program is read, or refused as one another thread was in.
    "forks while threads take the program in turn": """
def loop():
    while True:
        prog.compile(step)
        prog.compiled_count()

for _ in range(2):
    threading.Thread(target=loop, daemon=True).start()
time.sleep(0.05)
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
}

CHILD_SAYS = {"['step$Int']", "this program cannot be used in this proc"}


@pytest.mark.parametrize("switching", ["default", "tiny"])
@pytest.mark.parametrize("case", list(CASES))
def test_threads_that_take_a_program_in_turn(case, switching, tmp_path):
    path = tmp_path / "script.py"
    path.write_text(SCRIPT + CASES[case])
    processes = [subprocess.Popen([sys.executable, str(path), switching], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, env=ENV) for _ in range(RUNS)]
    for process in processes:
        try:
            out, err = process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            pytest.fail("a thread waited for the program for more than a minute")
        lines = out.splitlines()
        assert (process.returncode, lines[-1:], err) == (0, ["True"], "")
        # What the forked children said, each a line before the last.
        assert set(lines[:-1]) <= CHILD_SAYS
