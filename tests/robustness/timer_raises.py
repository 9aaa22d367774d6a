"""A time limit whose signal handler raises, armed at random moments inside
requests and reads of programs: run as a script in a process of its own.

`python -m tests.robustness.timer_raises KIND LANDED SEED` calls each
operation of OPERATIONS over and over, on a program of its own each time, with
a real-time interval timer (SIGALRM) armed before the call at a random delay up
to a little more than the call takes. The timer's handler raises an exception
of KIND (a new one each time) when it interrupts code that the call runs, and
nothing when it interrupts the loop between calls. Each operation is called
until LANDED raises have landed inside its calls.

Each raise that lands must reach the call's caller: as the exception raised,
or, where it interrupted the evaluation of an annotation, as the cause of that
annotation's refusal. After each one the program must still be whole: a
compile of the model on it gives the listing that a fresh program gives, or
one given the call first (a raise that lands as a request ends finds it done).

It prints one JSON object, by operation: how many raises landed inside calls
and how many reached the caller; the calls they were lost in (the call
returned normally), those that came back as another exception (its text), and
the programs that were not whole afterwards.
"""

import json
import random
import signal
import sys
import time

from kestrix.program import Program

from . import models_timer as mt


class Deadline(Exception):
    """A time limit's own exception, of no class the front end knows."""


KINDS = {
    "exception": Deadline,
    "timeout": TimeoutError,
    "interrupt": KeyboardInterrupt,
}

MODEL = (mt.step, mt.grow)


def _listing(prog):
    return {name: prog.format_function_instructions(name) for name in prog.compiled_functions()}


def _compiled(*funcs):
    prog = Program()
    prog.compile(*funcs)
    return prog


def _compiled_after(prog):
    prog.compile(*MODEL)
    return prog


# Each operation: a program to call it on, and the call.
OPERATIONS = {
    "compile-one": (Program, lambda prog: prog.compile(mt.step)),
    "compile-model": (Program, lambda prog: prog.compile(*MODEL)),
    "compile-decorated": (Program, lambda prog: prog.compile(mt.settle)),
    "add-function": (Program, lambda prog: prog.add_function(mt.grow)),
    "read-listing": (lambda: _compiled(*MODEL), lambda prog: prog.format_function_instructions("grow$Stock$Int")),
    "read-names": (lambda: _compiled(*MODEL), lambda prog: prog.compiled_functions()),
}

# The refusal of an annotation that cannot be evaluated, whatever its
# evaluation raised: that exception is its cause.
ANNOTATION_REFUSAL = "Cannot resolve type hints for "


def _reached(caught, raised):
    """`raised` reached the caller: as itself, or as the cause of the refusal
    of the annotation whose evaluation it interrupted."""
    if caught is raised:
        return True
    return (type(caught) is ValueError and str(caught).startswith(ANNOTATION_REFUSAL)
            and caught.__cause__ is raised)


class _Limit:
    """The time limit: its handler raises once a call is under way, never
    in the loop that makes the calls (`between` is that loop's code)."""

    def __init__(self, kind, between):
        self.kind = kind
        self.between = between
        self.armed = False
        self.raised = None

    def handler(self, signum, frame):
        if not self.armed or frame is None or frame.f_code is self.between:
            return
        self.armed = False
        self.raised = self.kind(f"time limit {signum}")
        raise self.raised


def _duration(make, call):
    """The median time of a call, on programs that have not been called yet."""
    times = []
    for _ in range(15):
        prog = make()
        start = time.perf_counter()
        call(prog)
        times.append(time.perf_counter() - start)
    return sorted(times)[len(times) // 2]


def _whole(prog, expected):
    """The program compiles the model as a fresh program does, given the
    interrupted call or not (a raise that lands as a request ends finds it
    done); else what differs."""
    try:
        prog.compile(*MODEL)
        return True if _listing(prog) in expected else "another listing"
    except Exception as exc:  # noqa: BLE001 -- a program left broken is what is looked for
        return f"{type(exc).__name__}: {exc}"


def run_operation(limit, operation, landed, rng):
    make, call = OPERATIONS[operation]
    longest = 1.5 * _duration(make, call)
    done = make()
    call(done)
    expected = [_listing(_compiled(*MODEL)), _listing(_compiled_after(done))]
    counts = {"landed": 0, "reached": 0, "calls": 0, "lost": [], "other": [], "not_whole": []}
    # Bounded, so that a timer that never lands ends the run.
    while counts["landed"] < landed and counts["calls"] < 50 * landed:
        counts["calls"] += 1
        prog = make()
        limit.raised = None
        caught = None
        limit.armed = True
        try:
            signal.setitimer(signal.ITIMER_REAL, rng.uniform(1e-6, longest))
            call(prog)
        except BaseException as exc:  # noqa: BLE001 -- every raise is looked for
            caught = exc
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            limit.armed = False
        raised = limit.raised
        if raised is None:
            if caught is not None:
                counts["other"].append(f"call {counts['calls']}, no raise: {type(caught).__name__}: {caught}")
            continue
        counts["landed"] += 1
        if caught is None:
            counts["lost"].append(counts["calls"])
        elif _reached(caught, raised):
            counts["reached"] += 1
        else:
            counts["other"].append(f"call {counts['calls']}: {type(caught).__name__}: {caught}")
        whole = _whole(prog, expected)
        if whole is not True:
            counts["not_whole"].append(f"call {counts['calls']}: {whole}")
    return counts


def run(kind_name, landed, seed, operations=tuple(OPERATIONS)):
    rng = random.Random(seed)
    limit = _Limit(KINDS[kind_name], run_operation.__code__)
    previous = signal.signal(signal.SIGALRM, limit.handler)
    # A handler of another signal as well, as a service has one for SIGTERM.
    previous_term = signal.signal(signal.SIGTERM, lambda signum, frame: None)
    try:
        return {operation: run_operation(limit, operation, landed, rng) for operation in operations}
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        signal.signal(signal.SIGTERM, previous_term)


if __name__ == "__main__":
    kind_name, landed, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    print(json.dumps(run(kind_name, landed, seed, tuple(sys.argv[4:]) or tuple(OPERATIONS))))
