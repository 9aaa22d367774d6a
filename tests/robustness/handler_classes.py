"""A signal handler that raises an exception of a class that the front end
meets as an answer elsewhere (a TypeError, an IndexError), struck at counted
points of requests: run as a script in a process of its own.

`python -m tests.robustness.handler_classes KIND` counts, for each operation
of OPERATIONS, the events that its call shows the profile hook on a warmed
state, and then runs the call once for each of those points (at most MOST,
evenly spread), on a program of its own, with SIGALRM raised at that point.
The handler raises a new exception of KIND. Where the front end falls back
on an error of that class (the host finds no signature, no enum length, no
function behind a wrapper; a note cannot be written), the handler's exception
must not pass for one: it reaches the caller as itself or, where it
interrupted the evaluation of an annotation, inspect.signature or the
conformance test (conforms), as the cause of the refusal of that annotation
or signature or of the conformance error; the checks of a class's own
special methods take it for their reason as they take the host's error
there (taken_by_method_check). Points inside the host's lookup of a function's text
(inspect.findsource, inspect.getsource) are counted apart and not judged.

`python -m tests.robustness.handler_classes first-read KIND POINT` makes the
process's first request, which prepares the reader of functions' text (it
walks the host's tree of a sample with ast.walk), with the signal raised at
the POINT-th event, and then tells whether the reader is in use: the
handler's exception must not leave the process without it. POINT 0 makes the
request without the signal and lists the events that run inside that walk.

Each prints one JSON object.
"""

import gc
import json
import signal
import sys
import traceback

from kestrix.interpreter.ast_extraction import _function_reader_in_use
from kestrix.program import Program

from . import models_handler_classes as m
from .counted_points import RaiseAt, count_points, spread

KINDS = {"TypeError": TypeError, "IndexError": IndexError}

# Points struck in one call at most.
MOST = 1500


def refusal_of(request, *funcs):
    """The refusal of a request that the front end refuses, returned (so that
    the call raises nothing of its own)."""
    try:
        request(*funcs)
    except ValueError as refusal:
        return refusal
    raise AssertionError(f"{funcs} were not refused")


# Each operation: the call on a program of its own.
OPERATIONS = {
    # The number of an enum's members.
    "enum": lambda prog: prog.compile(m.level_of),
    # The function behind a wrapper (inspect.unwrap).
    "wrapped": lambda prog: prog.compile(m.wrapped),
    # A class's own __len__ (its signature read with inspect.signature) and a
    # conformance test.
    "methods-and-protocol": lambda prog: prog.compile(m.sized),
    # A class's own __eq__ (its signature and annotations).
    "own-equality": lambda prog: prog.compile(m.same),
    # A class's function handed in as an entry (inspect.signature).
    "method-entry": lambda prog: refusal_of(prog.compile, m.Box.size),
    # Refusals whose notes write forms (ast.unparse, copy.copy).
    "chain-note": lambda prog: refusal_of(prog.compile, m.in_range),
    "pop-note": lambda prog: refusal_of(prog.compile, m.first),
    # A refusal whose note compiles the value it returns: a call of a
    # function first met there, whose annotations are evaluated.
    "unpack-note": lambda prog: refusal_of(prog.compile, m.ends_returned),
    # A refusal found while the host walks a print() argument (ast.walk).
    "print-refusal": lambda prog: refusal_of(prog.compile, m.shown),
}

# The host's lookup of a function's text, whose fallbacks are judged by tests
# of their own.
READING_TEXT = {("inspect", "findsource"), ("inspect", "getsource")}


class Hook(RaiseAt):
    """RaiseAt that keeps the (module, function) of each frame of the point's
    stack."""

    def __call__(self, frame, event, arg):
        if self.seen + 1 == self.point:
            self.stack = [(f.f_globals.get("__name__"), f.f_code.co_name) for f, _ in traceback.walk_stack(frame)]
            self.frames = set(self.stack)
        super().__call__(frame, event, arg)


class Handler:
    """The handler of SIGALRM: raises a new exception of `kind` each time."""

    def __init__(self, kind):
        self.kind = kind
        self.raised = None

    def __call__(self, signum, frame):
        self.raised = self.kind(f"signal {signum}")
        raise self.raised


# Where the host evaluates annotations or reads a signature, and the
# conformance test: an exception raised there (in conforms, a TypeError or a
# ValueError) is the cause of the refusal of that annotation or signature, or
# of the conformance error.
REFUSED_AS_CAUSE = {("typing", "get_type_hints"), ("inspect", "signature"),
                    ("kestrix.modelling.conformance", "conforms")}


def taken_by_method_check(caught, raised, frames):
    """`caught` is the refusal of a class's own __eq__, __hash__, __len__,
    __getitem__ or __setitem__ whose reason is `raised`, which interrupted the
    reading of that method: the check takes a TypeError or ValueError (or a
    subclass) of inspect.signature for "cannot inspect the signature", and any
    exception of the Exception family raised while the method's annotations
    are evaluated for "cannot resolve annotations (<its text>)", and hides
    what it caught (neither cause nor shown context)."""
    if type(caught) is not ValueError or caught.__cause__ is not None or not caught.__suppress_context__:
        return False
    text = str(caught)
    if ("typing", "get_type_hints") in frames and f" signature — cannot resolve annotations ({raised})." in text:
        return isinstance(raised, Exception)
    return (("inspect", "signature") in frames and isinstance(raised, (TypeError, ValueError))
            and " signature — cannot inspect the signature." in text)


def reached(caught, raised, frames):
    """`raised` reached the caller: as itself or, where it interrupted the
    evaluation of an annotation, the reading of a signature or the conformance
    test, as the cause of that refusal, directly or through the refusal that
    this one caused; or it is the reason of the refusal of a class's own
    method whose reading it interrupted (taken_by_method_check)."""
    if caught is raised:
        return True
    if not frames & REFUSED_AS_CAUSE:
        return False
    if taken_by_method_check(caught, raised, frames):
        return True
    seen = set()
    while isinstance(caught, ValueError) and id(caught) not in seen:
        seen.add(id(caught))
        caught = caught.__cause__
        if caught is raised:
            return True
    return False


def strike(handler, call, point):
    """Runs `call()` with SIGALRM raised at its `point`-th event: the hook and
    what the call raised or returned (a refusal is returned)."""
    handler.raised = None
    hook = Hook(point)
    hook.frames, hook.stack = set(), []
    caught = None
    gc.collect()  # as count_points does before it counts
    try:
        sys.setprofile(hook)
        result = call()
        if isinstance(result, BaseException):
            caught = result
    except BaseException as error:  # the handler's own exception is what is measured
        caught = error
    finally:
        sys.setprofile(None)
    return hook, caught


def run_operation(handler, operation):
    call = OPERATIONS[operation]
    # Warmed: what the first calls of a process build once is built before
    # the points are counted.
    for _ in range(2):
        call(Program())
    prog = Program()
    total = count_points(lambda: call(prog))
    found = {"points": total, "struck": 0, "reading_text": 0, "missed": [], "lost": [], "other": []}
    for point in spread(total, MOST):
        prog = Program()
        hook, caught = strike(handler, lambda: call(prog), point)
        if not hook.fired:
            found["missed"].append(point)
            continue
        if hook.frames & READING_TEXT:
            found["reading_text"] += 1
            continue
        found["struck"] += 1
        raised = handler.raised
        if raised is None:
            found["other"].append(f"point {point}: the handler did not run")
        elif reached(caught, raised, hook.frames):
            continue
        elif caught is None or isinstance(caught, ValueError):
            # The handler's exception was taken for an answer: the request
            # ended as it does without the signal, or was refused for
            # another reason.
            found["lost"].append(f"point {point} in {hook.stack[:4]}: {type(caught).__name__}")
        else:
            found["other"].append(f"point {point}: {type(caught).__name__}: {caught}")
    return found


def with_handler(error_class, run):
    """`run(handler)` with SIGALRM's handler raising an `error_class`, the
    handler found before put back afterwards."""
    handler = Handler(error_class)
    previous = signal.signal(signal.SIGALRM, handler)
    try:
        return run(handler)
    finally:
        signal.signal(signal.SIGALRM, previous)


def first_read(handler, point):
    """The first request of the process, with the signal raised at `point`,
    and whether the reader is in use afterwards; point 0 makes the request
    without it and lists the points inside the host's walk of the reader's
    sample."""
    call = lambda: Program().compile(m.level_of)  # noqa: E731
    if point == 0:
        walking = []

        class Listing(RaiseAt):
            def __call__(self, frame, event, arg):
                self.seen += 1
                if any(f.f_globals.get("__name__") == "ast" and f.f_code.co_name == "walk"
                       for f, _ in traceback.walk_stack(frame)):
                    walking.append(self.seen)

        gc.collect()  # as count_points does before it counts
        sys.setprofile(Listing(None))
        try:
            call()
        finally:
            sys.setprofile(None)
        return {"walking": walking, "reader_in_use": _function_reader_in_use()}
    hook, caught = strike(handler, call, point)
    return {"fired": hook.fired, "ran": handler.raised is not None, "reader_in_use": _function_reader_in_use(),
            "caught": None if caught is None else f"{type(caught).__name__}: {caught}"}


if __name__ == "__main__":
    if sys.argv[1] == "first-read":
        print(json.dumps(with_handler(KINDS[sys.argv[2]], lambda handler: first_read(handler, int(sys.argv[3])))))
    else:
        print(json.dumps(with_handler(KINDS[sys.argv[1]], lambda handler: {
            operation: run_operation(handler, operation) for operation in OPERATIONS})))
