"""What a signal's handler raises, struck at counted points of requests and
reads, as the caller gets it: run as a script in a process of its own.

`python -m tests.robustness.handler_notes KIND` counts, for each operation of
OPERATIONS, the events that its call shows the profile hook on a warmed
state, and then runs the call once for each of at most MOST of those points,
evenly spread, on a program of its own, with SIGALRM raised at that point.
The handler raises a new exception of KIND (ValueError, a class of the
model's derived from it, TypeError, TimeoutError). The exception must reach
the caller as the very object, or, where it interrupted the evaluation of an
annotation, a signature or a conformance test, as the cause of the refusal
of that annotation or signature; and it never carries a note of the front
end's (the place of a statement or of a definition, a form to write, the
documentation note), which go on the front end's own refusals alone.

It prints one JSON object: for each operation, the points counted and struck,
the points where the hook did not fire, those where the exception was lost
(the request ended as without the signal, or with another refusal), those
where it carried notes, and anything else seen.
"""

import json
import signal
import sys

from kestrix.program import Program

from . import models_handler_notes as m
from .counted_points import count_points, spread
from .handler_classes import Handler, reached, refusal_of, strike


class Limit(ValueError):
    """A time limit's exception of the model's own, derived from ValueError."""


KINDS = {"ValueError": ValueError, "Limit": Limit, "TypeError": TypeError, "TimeoutError": TimeoutError}

# Points struck in one call at most.
MOST = 400


def _compiled(prog):
    prog.compile(m.total)
    return prog


def _listing(prog):
    """Every read of the listings of a compiled program."""
    names = prog.compiled_functions()
    return ([prog.format_function_instructions(name) for name in names],
            [prog.format_function_metadata(name) for name in names],
            [prog.get_function_metadata(name) for name in names], prog.compiled_count())


# Each operation: (what makes its program, the call on it).
OPERATIONS = {
    "compile": (Program, lambda prog: prog.compile(m.total)),
    "add_function": (Program, lambda prog: prog.add_function(m.total)),
    "listing": (lambda: _compiled(Program()), _listing),
    # Refused in a statement of a body; a callee refused as it is registered;
    # an entry refused before any body; a pop whose note writes a form.
    "refused-statement": (Program, lambda prog: refusal_of(prog.compile, m.bad_statement)),
    "refused-callee": (Program, lambda prog: refusal_of(prog.compile, m.calls_takes_text)),
    "refused-entry": (Program, lambda prog: refusal_of(prog.add_function, m.takes_text)),
    "refused-pop": (Program, lambda prog: refusal_of(prog.compile, m.first)),
    # An annotation that makes a request of another program, which compiles
    # its function or refuses it.
    "nested": (Program, lambda prog: prog.compile(m.uses_other)),
    "nested-refused": (Program, lambda prog: refusal_of(prog.compile, m.uses_refused_other)),
}


def run_operation(handler, operation):
    make, call = OPERATIONS[operation]
    # Warmed: what the first calls of a process build once is built before
    # the points are counted.
    for _ in range(2):
        m.OTHER = Program()
        call(make())
    m.OTHER, prog = Program(), make()
    total = count_points(lambda: call(prog))
    found = {"points": total, "struck": 0, "missed": [], "lost": [], "noted": [], "other": []}
    for point in spread(total, MOST):
        m.OTHER, prog = Program(), make()
        hook, caught = strike(handler, lambda: call(prog), point)
        if not hook.fired:
            found["missed"].append(point)
            continue
        found["struck"] += 1
        raised = handler.raised
        where = f"point {point} in {hook.stack[:3]}"
        if raised is None:
            found["other"].append(f"{where}: the handler did not run")
        elif not reached(caught, raised, hook.frames):
            kind = "lost" if caught is None or isinstance(caught, ValueError) else "other"
            found[kind].append(f"{where}: {type(caught).__name__}: {str(caught)[:80]}")
        elif getattr(raised, "__notes__", None) is not None:
            found["noted"].append(f"{where}: {raised.__notes__}")
    return found


if __name__ == "__main__":
    handler = Handler(KINDS[sys.argv[1]])
    previous = signal.signal(signal.SIGALRM, handler)
    try:
        print(json.dumps({operation: run_operation(handler, operation) for operation in OPERATIONS}))
    finally:
        signal.signal(signal.SIGALRM, previous)
