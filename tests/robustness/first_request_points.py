"""A signal's handler that raises at counted points of a process's first
request, the one that builds what the front end keeps from its first use (the
built-in function table, the tables of syntax-node classes, the function
reader's node classes): run as a script in a process of its own (numpy's
threads are there as it forks: SCRIPT_COMMAND of cli_run runs it without
Python's warning of that).

`python -m tests.robustness.first_request_points` loads the front end and
makes no request. A child forked from it counts the events that the first
request shows the profile hook; then, for each of at most MOST of those
points, evenly spread, a child forked from it makes the first request with
SIGALRM raised at that point, and the handler raises a new TimeoutError (as a
time limit does). Each child starts from the state the process had before any
request, so each strikes a first request. The TimeoutError must reach the
caller as the very object or, where it interrupted the evaluation of an
annotation or a signature, as the cause of that refusal.

It prints one JSON object: the points counted and struck, the points where
the hook did not fire, and those where the caller got anything else.
"""

import json
import os
import signal

from kestrix.program import Program

from . import models_handler_notes as m
from .counted_points import count_points, spread
from .handler_classes import Handler, reached, strike

# Points struck at the most.
MOST = 300


def first_request():
    Program().compile(m.total)


def in_child(work):
    """What `work()` returns (JSON), computed in a child forked from this
    process, which ends once it has written it."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        status = 0
        try:
            text = json.dumps(work())
        except BaseException as error:  # reported to the parent, whatever it is
            text, status = json.dumps({"child failed": f"{type(error).__name__}: {error}"}), 1
        with os.fdopen(write_end, "w") as out:
            out.write(text)
        os._exit(status)
    os.close(write_end)
    with os.fdopen(read_end) as answer:
        text = answer.read()
    os.waitpid(pid, 0)
    found = json.loads(text)
    if isinstance(found, dict) and "child failed" in found:
        raise RuntimeError(found["child failed"])
    return found


def struck_at(handler, point):
    hook, caught = strike(handler, first_request, point)
    if not hook.fired:
        return "missed"
    raised = handler.raised
    if raised is None:
        return "the handler did not run"
    if reached(caught, raised, hook.frames):
        return "reached"
    return f"in {hook.stack[:4]}: {type(caught).__name__}: {caught}"


def run():
    handler = Handler(TimeoutError)
    previous = signal.signal(signal.SIGALRM, handler)
    try:
        total = in_child(lambda: count_points(first_request))
        found = {"points": total, "struck": 0, "missed": [], "other": []}
        for point in spread(total, MOST):
            seen = in_child(lambda: struck_at(handler, point))
            if seen == "missed":
                found["missed"].append(point)
                continue
            found["struck"] += 1
            if seen != "reached":
                found["other"].append(f"point {point} {seen}")
        return found
    finally:
        signal.signal(signal.SIGALRM, previous)


if __name__ == "__main__":
    print(json.dumps(run()))
