"""Ctrl-C at counted points of the command line's run: run as a script in a
process of its own.

`python -m tests.robustness.interrupt_points PART ARG...` runs the command
line (`main`, with ARG... its arguments) once whole, and then once for each
point of PART, with SIGINT raised at that point by a profile hook that counts
only the events of PART (see counted_points.py):

- `main`: the call of `main` itself: the signal lands on its first line, and
  the command line runs as a program (`run_as_program`), which ends a run
  that `main` could not;
- `argparse`: each call of a function of argparse, from the first line of
  the run (the command line reads its arguments with argparse);
- `loading`: each event of `main` (and of what it calls) while the run is at
  its step of loading the model.

Every point is struck, from the first until the hook no longer fires (a run
that then ends whole). SIGINT is Python's own handler at the start of each run,
whatever this process inherited. Each run's standard output and error are caught, and each begins
with no step of a run before it. It prints one
JSON object: the whole run (its status, standard output and error) and, for
each point, what the run that was interrupted there ended with.
"""

import argparse
import gc
import io
import json
import signal
import sys

from kestrix.interpreter.command_line import run, stage

from .counted_points import RaiseAt

_MAIN = run.main.__code__


class _RaiseAtSome(RaiseAt):
    """`RaiseAt` that counts only the events of `part`."""

    def __init__(self, point, part):
        super().__init__(point, signal.SIGINT)
        self.part = part
        self.in_main = False

    def __call__(self, frame, event, arg):
        if self.part == "main":
            counted = event == "call" and frame.f_code is _MAIN
        elif self.part == "argparse":
            counted = event == "call" and frame.f_globals is vars(argparse)
        else:
            # The step is the last run's until `main` sets its own.
            if frame.f_code is _MAIN and event in ("call", "return"):
                self.in_main = event == "call"
            counted = self.in_main and stage.step == "loading"
        if counted:
            super().__call__(frame, event, arg)


def _run(part, args, hook):
    """The status, standard output and error of the command line run with
    `args`, under `hook`."""
    sys.argv[1:] = args
    # As a process that has run no command line yet has it, whatever this
    # process inherited.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    stage.step = stage.model = ""
    out, err = io.StringIO(), io.StringIO()
    sys.stdout, sys.stderr = out, err
    gc.collect()
    try:
        sys.setprofile(hook)
        if part == "main":
            run.run_as_program()
            status = "returned"
        else:
            status = run.main(args)
    except SystemExit as exc:  # the program's status, or argparse's
        status = exc.code
    except BaseException as exc:  # an exception that left the command line: the test names it
        status = f"raised {type(exc).__name__}: {exc}"
    finally:
        sys.setprofile(None)
        sys.stdout, sys.stderr = sys.__stdout__, sys.__stderr__
    return status, out.getvalue(), err.getvalue()


def points(part, args):
    whole = _run(part, args, None)
    struck = {}
    point = 1
    while True:
        hook = _RaiseAtSome(point, part)
        ended = _run(part, args, hook)
        if not hook.fired:
            break
        struck[point] = ended
        point += 1
    return {"whole": whole, "struck": struck}


if __name__ == "__main__":
    print(json.dumps(points(sys.argv[1], sys.argv[2:])), file=sys.__stdout__)
