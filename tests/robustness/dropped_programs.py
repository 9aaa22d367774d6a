"""Programs made and dropped under a time limit: run as a script in a process
of its own.

`python -m tests.robustness.dropped_programs ROUNDS` makes a fresh program and
compiles a function that compares two dataclass objects and hashes one (so
the program holds generated equality and hashing modules), ROUNDS times, each
time under a one-shot ITIMER_REAL limit of 2 ms armed around the making of the
program and the compile. Each round's program is also held in a cycle, as a
model's objects often are, so it goes when the collector finds it: at a
moment that the allocations of a later round decide, inside that round's
limit, as often as not while the limit is about to strike.

The limit's handler counts its runs and raises a new TimeoutError. Each run
must reach the loop: as the TimeoutError itself or, where it interrupted the
evaluation of an annotation, as the cause of that annotation's refusal. It
prints one JSON object: the handler's runs ("raised"), those that reached the
loop ("caught"), the rounds whose compile finished, and the first few other
exceptions the loop caught.
"""

import json
import signal
import sys

from kestrix.program import Program

from . import models_dropped as md

LIMIT = 0.002


class Limit:
    """The limit's handler: counts its runs and raises a new TimeoutError."""

    def __init__(self):
        self.raised = 0
        self.last = None

    def __call__(self, signum, frame):
        self.raised += 1
        self.last = TimeoutError("time limit")
        raise self.last


def reached(error, raised):
    """`raised` is `error` or a cause in its chain."""
    seen = set()
    while error is not None and id(error) not in seen:
        if error is raised:
            return True
        seen.add(id(error))
        error = error.__cause__
    return False


def run(rounds):
    limit = Limit()
    previous = signal.signal(signal.SIGALRM, limit)
    caught = compiled = 0
    other = []
    try:
        for _ in range(rounds):
            try:
                signal.setitimer(signal.ITIMER_REAL, LIMIT)
                try:
                    prog = Program()
                    held = [prog]
                    held.append(held)
                    prog.compile(md.same_lot)
                finally:
                    signal.setitimer(signal.ITIMER_REAL, 0)
                compiled += 1
            except (TimeoutError, ValueError) as error:
                if limit.last is not None and reached(error, limit.last):
                    caught += 1
                else:
                    other.append(f"{type(error).__name__}: {error}")
                # Nothing of the round stays reachable but its cycle.
                limit.last = None
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    return {"raised": limit.raised, "caught": caught, "compiled": compiled, "other": other[:5]}


if __name__ == "__main__":
    print(json.dumps(run(int(sys.argv[1]))))
