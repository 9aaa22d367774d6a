"""Ctrl-C at counted points of the command line run as a program, as
`python -m kestrix.interpreter` runs it: from the first statement of its
`__main__` through the imports of the command line, numpy and the extension,
and from its summary line to the end of the process.

`python -m tests.robustness.program_points PART SIGINT POINTS ARG...` runs
`kestrix.interpreter` as `__main__` (runpy, as `-m` runs it) with ARG... its
arguments, under a profile hook that counts the events of PART and raises
SIGINT at each of POINTS (numbers counted from 1, joined by commas; `count`
raises none and writes `points: N` to standard error once PART has ended,
after a line `point K: EVENT NAME` for each, but for the tens of thousands of
`start`):

- `start`: every event after the call of `__main__`'s module code, until
  `main` is called; `start-own` only those of the code of `__main__` itself
  (its module code, its functions and the calls it makes) and of
  `run_as_program` (a sure point at each boundary, where the full count has
  tens of thousands inside the imports);
- `end`: every event from the return of `print` that wrote the summary
  line of a run without function names, until the process's last atexit function
  (this module's own, registered before anything else).

SIGINT is first set to Python's own handler (SIGINT `default`) or ignored
(`ignore`, as in a shell's background job), whatever this process
inherited. The process ends as the command line ends it.
"""

import atexit
import importlib.util
import os
import runpy
import signal
import sys
from pathlib import Path

MAIN_FILE = importlib.util.find_spec("kestrix.interpreter.__main__").origin
RUN_FILE = str(Path(MAIN_FILE).parent / "command_line" / "run.py")


def _is_module_code(frame):
    return frame.f_code.co_filename == MAIN_FILE and frame.f_code.co_name == "<module>"


class _Strike:
    """A profile hook that counts the events of `part` and raises SIGINT at
    each of `points`."""

    def __init__(self, part, points):
        self.part = part
        self.points = points
        self.seen = 0
        self.counting = False
        self.events = []

    def _counted(self, frame, event, arg):
        code = frame.f_code
        if self.part == "end":
            if not self.counting:
                self.counting = (event == "c_return" and arg is print and code.co_name == "compile_one_by_one")
            return self.counting
        if not self.counting:
            self.counting = event == "call" and _is_module_code(frame)
            return False
        if event == "call" and code.co_name == "main" and code.co_filename == RUN_FILE:
            self.end()  # the run begins its first step
            return False
        if self.part == "start":
            return True
        back = frame.f_back
        return (code.co_filename == MAIN_FILE or (code.co_name == "run_as_program" and code.co_filename == RUN_FILE)
                or (event in ("call", "return") and back is not None and _is_module_code(back)))

    def __call__(self, frame, event, arg):
        if not self._counted(frame, event, arg):
            return
        self.seen += 1
        if self.points is None and self.part != "start":
            name = getattr(arg, "__name__", None) if event.startswith("c_") else frame.f_code.co_name
            self.events.append(f"point {self.seen}: {event} {name}\n")
        if self.points is not None and self.seen in self.points:
            signal.raise_signal(signal.SIGINT)

    def end(self):
        """Ends the count; in a counting run, writes it."""
        sys.setprofile(None)
        if self.points is None:
            os.write(2, "".join([*self.events, f"points: {self.seen}\n"]).encode())


def run(part, disposition, points, args):
    signal.signal(signal.SIGINT, signal.SIG_IGN if disposition == "ignore" else signal.default_int_handler)
    hook = _Strike(part, None if points == "count" else {int(point) for point in points.split(",")})
    if part == "end":
        atexit.register(hook.end)
    sys.argv[1:] = args
    sys.setprofile(hook)
    runpy.run_module("kestrix.interpreter", run_name="__main__", alter_sys=True)


if __name__ == "__main__":
    run(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:])
