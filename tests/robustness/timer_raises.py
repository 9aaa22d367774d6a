"""A time limit whose signal handler raises, struck at counted points of
requests and reads of programs: run as a script in a process of its own.

`python -m tests.robustness.timer_raises KIND [OPERATION ...]` counts,
for each operation of OPERATIONS (all where none is named), the events that
its call shows the profile hook on a warmed state, and then runs the call once
for each of those points (at most MOST of them, evenly spread), on a
program of its own, with SIGALRM raised at that point. The signal's handler
raises a new exception of KIND. A handler of SIGTERM is set too, as a service
has one.

At each point the hook must fire (the call on a warmed state runs the same
events each time), and the handler's exception must reach the call's caller:
as the exception raised, or, where it interrupted the evaluation of an
annotation, as the cause of that annotation's refusal. Afterwards the program
must still be whole: a compile of the model on it gives the listing that a
fresh program gives, or one given the call first (a raise that lands as a
request ends finds it done).

It prints one JSON object, by operation: the number of points counted and of
points struck, and the points where the hook did not fire, where the
handler's exception was lost (the call returned normally) or came back as
another exception (its text), and where the program was not whole.
"""

import importlib.util
import json
import os
import signal
import sys
import tempfile

from kestrix.program import Program

from . import models_timer as mt
from .counted_points import count_points, run_at, spread


class Deadline(Exception):
    """A time limit's own exception, of no class the front end knows."""


class Stop(KeyboardInterrupt):
    """A stop of the caller's own, a KeyboardInterrupt."""


# Points struck in one call at most: every point of the calls below, and a
# bound on the run's length where a call has many more.
MOST = 2000

KINDS = {
    "exception": Deadline,
    "timeout": TimeoutError,
    "interrupt": KeyboardInterrupt,
    "interrupt-subclass": Stop,
    "exit": SystemExit,
}

# What the whole-program check compiles: the model's functions that meet its
# dataclasses and its enum.
MODEL = (mt.step, mt.grow, mt.packs)


def _listing(prog):
    return {name: prog.format_function_instructions(name) for name in prog.compiled_functions()}


def _compiled(*funcs):
    prog = Program()
    prog.compile(*funcs)
    return prog


def _refusal(request, *funcs):
    """The refusal of a request that the front end refuses, returned (so that
    the call raises nothing of its own)."""
    try:
        request(*funcs)
    except ValueError as refusal:
        return refusal
    raise AssertionError(f"{funcs} were not refused")


# Functions defined by running files that changed afterwards, made in a
# folder of the run's own: one whose file is gone, one whose file now holds
# other text where the function was.
FROM_FILES = {}


def _loaded(folder, name, text):
    path = os.path.join(folder, f"{name}.py")
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    module_spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module, path


def _make_from_files(folder):
    gone, path = _loaded(folder, "timer_gone_model", "def gone(x: int) -> int:\n    return x + 1\n")
    os.remove(path)
    edited, path = _loaded(folder, "timer_edited_model", "def edited(x: int) -> int:\n    return x + 2\n")
    with open(path, "w", encoding="utf-8") as file:
        file.write("def other(x: int) -> int:\n    return x * 7\n")
    FROM_FILES.update(gone=gone.gone, edited=edited.edited)


# Each operation: a program to call it on, and the call.
OPERATIONS = {
    "compile-one": (Program, lambda prog: prog.compile(mt.step)),
    "compile-model": (Program, lambda prog: prog.compile(mt.step, mt.grow)),
    "compile-decorated": (Program, lambda prog: prog.compile(mt.settle)),
    "add-function": (Program, lambda prog: prog.add_function(mt.grow)),
    "first-class-and-enum": (Program, lambda prog: prog.compile(mt.packs)),
    "line-cache-text": (Program, lambda prog: prog.compile(mt.cached)),
    "refused": (Program, lambda prog: _refusal(prog.compile, mt.refused)),
    "refused-file-gone": (Program, lambda prog: _refusal(prog.compile, FROM_FILES["gone"])),
    "refused-file-edited": (Program, lambda prog: _refusal(prog.compile, FROM_FILES["edited"])),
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
    """The time limit's handler: raises a new exception of `kind` each time."""

    def __init__(self, kind):
        self.kind = kind
        self.raised = None

    def handler(self, signum, frame):
        self.raised = self.kind(f"time limit {signum}")
        raise self.raised


def _whole(prog, expected):
    """The program compiles the model as a fresh program does, given the
    interrupted call or not; else what differs."""
    try:
        prog.compile(*MODEL)
        return True if _listing(prog) in expected else "another listing"
    except Exception as exc:  # noqa: BLE001 -- a program left broken is what is looked for
        return f"{type(exc).__name__}: {exc}"


def _given_first(make, call):
    prog = make()
    call(prog)
    prog.compile(*MODEL)
    return _listing(prog)


def run_operation(limit, operation, most):
    make, call = OPERATIONS[operation]
    # Warmed: what the first calls of a process build once (the line cache,
    # the host's tables, the modules a lookup imports) is built before the
    # points are counted.
    for _ in range(2):
        call(make())
    expected = [_listing(_compiled(*MODEL)), _given_first(make, call)]
    prog = make()
    total = count_points(lambda: call(prog))
    found = {"points": total, "struck": 0, "missed": [], "lost": [], "other": [], "not_whole": []}
    for point in spread(total, most):
        prog = make()
        limit.raised = None
        hook, result, error = run_at(lambda: call(prog), point)
        if not hook.fired:
            found["missed"].append(point)
            continue
        found["struck"] += 1
        caught = error if error is not None else result if isinstance(result, BaseException) else None
        raised = limit.raised
        if raised is None:
            found["other"].append(f"point {point}: the handler did not run")
        elif caught is None:
            found["lost"].append(point)
        elif not _reached(caught, raised):
            found["other"].append(f"point {point}: {type(caught).__name__}: {caught}")
        whole = _whole(prog, expected)
        if whole is not True:
            found["not_whole"].append(f"point {point}: {whole}")
    return found


def run(kind_name, most, operations):
    limit = _Limit(KINDS[kind_name])
    previous = signal.signal(signal.SIGALRM, limit.handler)
    # A handler of another signal as well, as a service has one for SIGTERM.
    previous_term = signal.signal(signal.SIGTERM, lambda signum, frame: None)
    try:
        with tempfile.TemporaryDirectory() as folder:
            _make_from_files(folder)
            return {operation: run_operation(limit, operation, most) for operation in operations}
    finally:
        signal.signal(signal.SIGALRM, previous)
        signal.signal(signal.SIGTERM, previous_term)


if __name__ == "__main__":
    print(json.dumps(run(sys.argv[1], MOST, tuple(sys.argv[2:]) or tuple(OPERATIONS))))
