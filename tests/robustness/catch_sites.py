"""A signal handler that raises an exception of a class the front end
catches somewhere, struck at every counted point of requests that pass
those places: run as a script in a process of its own.

`python -m tests.robustness.catch_sites KIND` runs, for each operation of
OPERATIONS, the call once for each event that it shows the profile hook on a
warmed state, on a program of its own, with SIGALRM raised at that event. The
handler raises a new exception of KIND: a ValueError, a subclass of it, a
TypeError or a TimeoutError. The places passed: the walk of a wrapper's
`__wrapped__` links (a function that functools.wraps keeps, a callable
object whose link is a property of the model's), the generated equality and
hashing functions (made, registered, their annotations evaluated), the
signature of an installed helper kept behind a wrapper and of a class's
`__len__` that is a wrapper (inspect.signature), the constness of a class
asked of a registry of the caller's, the str() of a module's name that is no
str, and inspect.getfile of a refused class whose note shows where it is
defined.

Prints one JSON object: for each operation, its points, how many were
struck, and each point where the caller did not get the handler's very
exception, with the stack of the point (innermost frame first), what the
caller got, whether the handler's exception is the cause of the refusal
that came out (directly, or through the refusals it caused) or anywhere
along its causes and contexts, and whether it is the reason of the refusal
of a class's own special method. The test judges them (test_catch_sites).
"""

import gc
import json
import sys
import traceback

from kestrix.interpreter.type_utils import is_temp_const
from kestrix.program import Program

from . import models_catch_class as mc
from . import models_catch_sites as m
from .counted_points import RaiseAt, count_points
from .handler_classes import refusal_of, taken_by_method_check, with_handler


class Limit(ValueError):
    """A class of the caller's own, derived from ValueError."""


KINDS = {"ValueError": ValueError, "Limit": Limit, "TypeError": TypeError, "TimeoutError": TimeoutError}


class ConstRegistry:
    """A registry of the caller's own that answers whether a class is const
    with code of its own."""

    def is_class_const(self, name):
        return name == "Pair"


CONST_TEMPS = {0: {"eo_runtime_type": "Object", "instance_type": "Pair", "list_level": 0, "eo_can_be_none": False}}

# Each operation: the call on a program of its own.
OPERATIONS = {
    # A function that functools.wraps keeps: its links walked for its text,
    # its place and its signature.
    "wraps": lambda prog: prog.compile(m.wrapped),
    # A callable object whose link is a property: refused, its function's
    # place is read through the link.
    "link-property": lambda prog: refusal_of(prog.compile, m.calls_linked),
    # Generated equality and hashing of a dataclass.
    "generated-equality": lambda prog: prog.compile(m.same),
    "generated-hash": lambda prog: prog.compile(m.hashed),
    # An installed helper kept behind a wrapper (inspect.signature).
    "kept-helper": lambda prog: prog.compile(m.kept_helper),
    # A class's __len__ that is a wrapper (inspect.signature).
    "method-signature": lambda prog: prog.compile(m.size),
    # Constness asked of a registry of the caller's own.
    "class-constness": lambda prog: is_temp_const(0, CONST_TEMPS, ConstRegistry()),
    # A refusal that shows the name of a module that is no str.
    "module-name": lambda prog: refusal_of(prog.compile, m.misnamed),
    # A refused class whose note shows where it is defined (inspect.getfile).
    "class-place": lambda prog: refusal_of(prog.compile, mc.counts),
}


class Hook(RaiseAt):
    """RaiseAt that keeps the (module, qualified name) of each frame of the
    point's stack, innermost first, and whether the point is inside the
    evaluation of the annotations of the model's own (not of a function that
    the front end generated)."""

    def __call__(self, frame, event, arg):
        if self.seen + 1 == self.point:
            for f, _ in traceback.walk_stack(frame):
                where = (f.f_globals.get("__name__"), f.f_code.co_qualname)
                self.stack.append(where)
                if where == ("typing", "get_type_hints"):
                    hinted = f.f_locals.get("obj")
                    self.model_hints |= not getattr(hinted, "__name__", "").startswith("_kx_")
        super().__call__(frame, event, arg)


def chained(caught, raised, links):
    """Whether `raised` is found from `caught` along the links named (an
    exception's __cause__, __context__), each exception once."""
    seen, todo = set(), [caught]
    while todo:
        e = todo.pop()
        if e is None or id(e) in seen:
            continue
        if e is raised:
            return True
        seen.add(id(e))
        todo.extend(getattr(e, link) for link in links)
    return False


def strike(handler, call, point):
    """Runs `call()` with SIGALRM raised at its `point`-th event: the hook,
    what the call raised or returned (a refusal is returned), and the
    exceptions that Python reported as ignored meanwhile (raised where it
    frees an object, and dropped)."""
    handler.raised = None
    hook = Hook(point)
    hook.stack, hook.model_hints = [], False
    caught = None
    ignored = []
    reporting = sys.unraisablehook
    gc.collect()  # as count_points does before it counts
    try:
        sys.unraisablehook = lambda unraisable: ignored.append(unraisable.exc_value)
        sys.setprofile(hook)
        result = call()
        if isinstance(result, BaseException):
            caught = result
    except BaseException as error:  # the handler's own exception is what is measured
        caught = error
    finally:
        sys.setprofile(None)
        sys.unraisablehook = reporting
    return hook, caught, ignored


def run_operation(handler, operation):
    """Every point of the operation struck: how many, and for each point where
    the caller did not get the handler's very exception, what it got."""
    call = OPERATIONS[operation]
    # Warmed: what the first calls of a process build once is built before
    # the points are counted.
    for _ in range(2):
        call(Program())
    prog = Program()
    total = count_points(lambda: call(prog))
    found = {"points": total, "struck": 0, "missed": [], "silent": [], "otherwise": []}
    for point in range(1, total + 1):
        prog = Program()
        hook, caught, ignored = strike(handler, lambda: call(prog), point)
        if not hook.fired:
            found["missed"].append(point)
            continue
        found["struck"] += 1
        raised = handler.raised
        if raised is None:
            found["silent"].append(point)
        elif caught is not raised:
            found["otherwise"].append({
                "point": point, "stack": hook.stack, "model_hints": hook.model_hints,
                "caught": None if caught is None else f"{type(caught).__name__}: {caught}",
                "refused": isinstance(caught, ValueError),
                # The refusal's cause, directly or through the refusals it caused.
                "as_cause": isinstance(caught, ValueError) and chained(caught, raised, ["__cause__"]),
                "direct_cause": isinstance(caught, ValueError) and caught.__cause__ is raised,
                # The reason of the refusal of a class's own special method.
                "taken_by_check": taken_by_method_check(caught, raised, set(hook.stack)),
                # Anywhere along the causes and contexts.
                "in_chain": chained(caught, raised, ["__cause__", "__context__"]),
                # Dropped by Python as it freed an object, and reported so.
                "ignored": any(e is raised for e in ignored)})
        handler.raised = caught = None
        ignored.clear()
    return found


if __name__ == "__main__":
    print(json.dumps(with_handler(KINDS[sys.argv[1]], lambda handler: {
        operation: run_operation(handler, operation) for operation in OPERATIONS})))
