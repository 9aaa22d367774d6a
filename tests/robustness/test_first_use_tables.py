"""What the process builds on its first use and keeps (the built-in function
table, the tables of syntax-node classes and library directories, the function
reader's node classes, interned names) is built once, whichever threads ask
first: a thread that asks while another builds it waits for that build,
without the interpreter lock, and never reads it half made. Requests of
separate programs in separate threads are not ordered against each other, the
first requests of a process included. A time limit that strikes at a counted
point of a process's first request, which builds them, reaches the caller as
its own exception.

The tables are built once per process, so each case runs in a process of its
own, under a time limit, so that a hang fails the case instead of the suite. A
race runs in several processes side by side, the interpreter switching threads
as often as it can."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

from .cli_run import ENV, SCRIPT_COMMAND

ROOT = Path(__file__).resolve().parents[2]

PRELUDE = '''
import ast, sys, textwrap, threading
from kestrix.program import Program

def total(n: int) -> int:
    t = 0
    for i in range(n):
        t = t + abs(i)
    return t

def dedented(x: int) -> int:
    textwrap.dedent("a")
    return x

def outcome(work):
    """What `work` gave, or the exception it raised, as one line."""
    try:
        return work()
    except BaseException as exc:
        return f"{type(exc).__name__}: {str(exc).splitlines()[0] if str(exc) else ''}"

def compiles(function):
    Program().compile(function)
    return "compiled"

def refuses(function):
    try:
        Program().compile(function)
    except ValueError as exc:
        return "refused" if "Cannot call 'textwrap.dedent'" in str(exc) else f"refused otherwise: {exc}"
    return "compiled"

SOURCE = "def f(a: int) -> int:\\n    return a + 1\\n"

def read_by_the_reader():
    from kestrix.interpreter.ast_extraction import _read_function_tree
    tree = _read_function_tree(SOURCE)
    if tree is None:
        return "left to the host"
    same = ast.dump(tree, include_attributes=True) == ast.dump(ast.parse(SOURCE), include_attributes=True)
    return "read" if same else "read otherwise"

def imports_the_table():
    import kestrix.interpreter.expressions.builtin_functions as table
    return "imported" if table.BUILTIN_FUNCTIONS else "imported empty"
'''

RACE = PRELUDE + '''
WORK = {
    "compile": lambda: compiles(total),
    "library call": lambda: refuses(dedented),
    "reader": read_by_the_reader,
    "import": imports_the_table,
}
if sys.argv[1] == "table first":
    imports_the_table()
threads_work = sys.argv[2:]
sys.setswitchinterval(1e-6)
barrier = threading.Barrier(len(threads_work))
seen = [None] * len(threads_work)

def first(i):
    barrier.wait()
    seen[i] = outcome(WORK[threads_work[i]])

threads = [threading.Thread(target=first, args=(i,)) for i in range(len(threads_work))]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("\\n".join(seen))
'''

# Each race: what is built before the threads start, then what each thread
# does first and what it must get.
RACES = {
    # The built-in function table, the reader and the syntax-node classes.
    "first compiles": ("nothing", [("compile", "compiled")] * 4),
    # The library directories (found by asking the file system).
    "first library calls": ("table first", [("library call", "refused")] * 4),
    "first reads of a function": ("nothing", [("reader", "read")] * 4),
    # The module that exposes the built-in table builds it as it loads.
    "table module loaded while compiling": ("nothing", [("import", "imported"), ("compile", "compiled")] * 2),
}

SIDE_BY_SIDE = 6


def _run_side_by_side(args, count, tmp_path, script, timeout=120):
    """Runs `script` with `args` in `count` processes at once; their return
    codes, standard outputs and errors. A process still running at the time
    limit fails the test (it and the others are ended)."""
    path = tmp_path / "first_use.py"
    path.write_text(script)
    runs = [subprocess.Popen([sys.executable, str(path), *args], cwd=ROOT, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True) for _ in range(count)]
    try:
        return [(run.returncode, out, err) for run in runs for out, err in [run.communicate(timeout=timeout)]]
    except subprocess.TimeoutExpired:
        pytest.fail(f"a process still ran after {timeout} s: a thread waits for ever")
    finally:
        for run in runs:
            if run.poll() is None:
                run.kill()
                run.communicate()


@pytest.mark.parametrize("race", list(RACES))
def test_threads_that_ask_first_at_once_all_get_what_one_thread_would(race, tmp_path):
    before, threads = RACES[race]
    work = [w for w, _ in threads]
    expected = "".join(f"{got}\n" for _, got in threads)
    ended = _run_side_by_side([before, *work], SIDE_BY_SIDE, tmp_path, RACE)
    assert ended == [(0, expected, "")] * SIDE_BY_SIDE


# One thread stops inside the build of the built-in function table while
# the case does something else; then the build goes on, or fails when told
# to. The build reads the objects of its rows from their modules: heapq is
# given a module class whose reads of attributes run Python code, and a trace
# function stops the thread where the build reads heapq.heapify.
IN_BUILD = PRELUDE + '''
import heapq, os, signal, time, types, warnings

in_build, go_on = threading.Event(), threading.Event()
told = {}

class ReadAloud(types.ModuleType):
    def __getattribute__(self, name):
        return super().__getattribute__(name)

heapq.__class__ = ReadAloud

def stop_in_build(frame, event, arg):
    if (event == "call" and frame.f_code is ReadAloud.__getattribute__.__code__
            and frame.f_locals["name"] == "heapify"):
        sys.settrace(None)
        if "ask again" in told:
            print("asked again:", outcome(lambda: compiles(total)), flush=True)
        in_build.set()
        go_on.wait(60)
        if "fail" in told:
            raise RuntimeError("the build was stopped")
    return None

def build():
    sys.settrace(stop_in_build)
    try:
        seen["builder"] = outcome(lambda: compiles(total))
    finally:
        sys.settrace(None)

def in_thread(work):
    thread = threading.Thread(target=work)
    thread.start()
    return thread

def in_the_build(thread):
    """Whether `thread` waits for the build: its innermost Python frame is the
    request's call that generates instructions, which asks for the table, and
    which runs no Python code while it waits."""
    frame = sys._current_frames().get(thread.ident)
    return frame is not None and frame.f_code.co_name == "_drain"

def comes_to_the_build(thread):
    """Whether `thread` is seen waiting for the build within a minute."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if in_the_build(thread):
            return True
        time.sleep(0.001)
    return False

def builder_ends():
    go_on.set()
    builder.join(60)
    print("builder:", seen["builder"])

seen = {}
case = sys.argv[1]
if case == "ask again":
    told["ask again"] = True
builder = in_thread(build)
if not in_build.wait(60):
    print("the table was not built in the builder thread")
    sys.exit(1)

if case == "interrupt":
    def interrupt():
        # Once the main thread waits; the wait looks for signals as it goes.
        if comes_to_the_build(threading.main_thread()):
            os.kill(os.getpid(), signal.SIGINT)

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        threading.Thread(target=interrupt).start()
        print("waiting:", outcome(lambda: compiles(total)))
    finally:
        signal.signal(signal.SIGINT, previous)
    builder_ends()
elif case == "fail":
    def wait():
        seen["waiter"] = outcome(lambda: compiles(total))
    waiter = in_thread(wait)
    came = comes_to_the_build(waiter)
    time.sleep(0.05)
    print("waiter waits:", came and in_the_build(waiter))
    told["fail"] = True
    builder_ends()
    waiter.join(60)
    print("waiter:", seen.get("waiter"))
elif case == "fork":
    sys.stdout.flush()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # a fork of a process with threads
        pid = os.fork()
    if pid == 0:
        print("child:", outcome(lambda: compiles(total)), flush=True)
        os._exit(0)
    deadline = time.monotonic() + 60
    while os.waitpid(pid, os.WNOHANG) == (0, 0):
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            print("child: still waiting")
            break
        time.sleep(0.01)
    builder_ends()
elif case == "ask again":
    builder_ends()
print("afterwards:", outcome(lambda: compiles(total)))
'''

USED_WHILE_BUILT = "AssertionError: the built-in function table was used while it was being built"

IN_BUILD_CASES = {
    # Ctrl-C ends the wait of the main thread, and the build goes on.
    "interrupt": "waiting: KeyboardInterrupt: \nbuilder: compiled\n",
    # The build fails: the thread that waited builds the table itself.
    "fail": "waiter waits: True\nbuilder: RuntimeError: the build was stopped\nwaiter: compiled\n",
    # A child forked meanwhile lacks the builder thread, and builds its own.
    "fork": "child: compiled\nbuilder: compiled\n",
    # The builder's own thread asking again is a broken invariant, not a wait.
    "ask again": f"asked again: {USED_WHILE_BUILT}\nbuilder: compiled\n",
}


@pytest.mark.parametrize("case", list(IN_BUILD_CASES))
def test_while_a_thread_builds_the_builtin_table(case, tmp_path):
    [ended] = _run_side_by_side([case], 1, tmp_path, IN_BUILD)
    assert ended == (0, IN_BUILD_CASES[case] + "afterwards: compiled\n", "")


# The scratch class registry of single annotation resolutions is made by the
# first resolution and kept; resolutions of several threads at once each get
# the answer one thread alone gets. A class refused half way through its
# fields (Refused) makes every round register and undo again.
SCRATCH = '''
import dataclasses, enum, sys, threading, typing
from kestrix.interpreter.signature_extraction import resolve_annotation

class Shade(enum.Enum):
    DARK = 1
    LIGHT = 2

@dataclasses.dataclass
class Point:
    x: int
    y: float

@dataclasses.dataclass
class Holder:
    p: Point
    s: Shade
    items: list[Point]

@dataclasses.dataclass
class Refused:
    h: Holder
    n: typing.Optional[int]

ANNOTATIONS = [Holder, Refused, typing.Optional[Point], list[Holder], Shade, str]

def answers():
    seen = []
    for annotation in ANNOTATIONS:
        try:
            seen.append(repr(resolve_annotation(annotation)))
        except ValueError as exc:
            seen.append(f"ValueError: {exc}")
    return seen

sys.setswitchinterval(1e-6)
barrier = threading.Barrier(6)
got = []

def resolve():
    barrier.wait()
    got.append([answers() for _ in range(40)])

threads = [threading.Thread(target=resolve) for _ in range(6)]
for t in threads:
    t.start()
for t in threads:
    t.join()
alone = answers()
print(len(got), all(rounds == [alone] * 40 for rounds in got))
'''


def test_threads_that_resolve_annotations_at_once_get_what_one_thread_would(tmp_path):
    ended = _run_side_by_side([], 3, tmp_path, SCRATCH)
    assert ended == [(0, "6 True\n", "")] * 3


def test_a_time_limit_at_counted_points_of_the_first_request_reaches_the_caller():
    # Each point struck in a child forked before any request (first_request_points).
    try:
        done = subprocess.run([*SCRIPT_COMMAND, "-m", "tests.robustness.first_request_points"], cwd=ROOT,
                              capture_output=True, text=True, env=ENV, timeout=600, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as expired:
        pytest.fail(f"the script did not end within 600 s: {expired.stderr}")
    assert done.returncode == 0, done.stderr
    found = json.loads(done.stdout)
    assert found["struck"] > 0 and found["missed"] == [], found
    assert found["other"] == [], (len(found["other"]), found["other"][:5])
    assert done.stderr == ""
