"""Programs made and dropped under a time limit: run as a script in a process
of its own.

`python -m tests.robustness.dropped_programs STRIKES` makes a fresh program
and compiles a function that compares two dataclass objects and hashes one
(so the program holds generated equality and hashing modules), round after
round, each under a one-shot ITIMER_REAL limit armed around the making of the
program and the compile, until the limit has struck STRIKES times. The
limit is drawn anew for each round, up to 2 ms, so that it strikes in some
rounds on any machine, however fast or busy. Each round's program is also
held in a cycle, as a model's objects often are, so it goes when the
collector finds it: at a moment that the allocations of a later round
decide, inside that round's limit, as often as not while the limit is about
to strike.

The limit's handler counts its runs and raises a new TimeoutError. Each run
must reach the loop: as the TimeoutError itself or, where it interrupted the
evaluation of an annotation, as the cause of that annotation's refusal. It
prints one JSON object: the handler's runs ("raised"), those that reached the
loop ("caught"), the rounds run and those whose compile finished, and the
first few other exceptions the loop caught.
"""

import json
import random
import signal
import sys

from kestrix.program import Program

from . import models_dropped as md

# The longest limit of a round.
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


def run(strikes):
    limit = Limit()
    draw = random.Random(7)
    previous = signal.signal(signal.SIGALRM, limit)
    caught = compiled = rounds = 0
    other = []
    try:
        while limit.raised < strikes:
            rounds += 1
            try:
                signal.setitimer(signal.ITIMER_REAL, draw.uniform(0.00001, LIMIT))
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
    return {"raised": limit.raised, "caught": caught, "rounds": rounds, "compiled": compiled, "other": other[:5]}


if __name__ == "__main__":
    print(json.dumps(run(int(sys.argv[1]))))
