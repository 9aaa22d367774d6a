"""Ctrl-C at counted points of the command line run as a program, as
Python runs it (`python -m kestrix.interpreter`, with `-i` too, or a program
that runs it with runpy): from the first statement of its `__main__` through
the imports of the command line, numpy and the extension, while it reads its
arguments, and from its summary line to the end of the process.

`command(PART, SIGINT, POINTS)` gives the environment of a child process in
which Python, as it starts (program_start/sitecustomize.py, before it runs
the program), sets a profile hook that counts the events of PART and raises
SIGINT at each of POINTS (numbers counted from 1, joined by commas; `count`
raises none and writes `points: N` to standard error once PART has ended,
after a line `point K: EVENT NAME in FUNCTION` for each, but for the tens of
thousands of `start`):

- `start`: every event after the call of `__main__`'s module code, until
  `main` is called; `start-own` only those of the code of `__main__` itself
  (its module code, its functions and the calls it makes) and of
  `run_as_program` (a sure point at each boundary, where the full count has
  tens of thousands inside the imports);
- `arguments`: every event of the run's step of reading its arguments (from
  the first event that finds the step begun), the modules argparse imports
  as it first needs them included, until the run begins its next step or
  `main` returns;
- `end`: every event from the return of `print` that wrote the summary
  line of a run without function names, until the process's last atexit function
  (this module's own, registered before anything else).

SIGINT is first set to Python's own handler (SIGINT `default`) or ignored
(`ignore`, as in a shell's background job), whatever this process
inherited. The process ends as the command line, and what runs it, end it.
"""

import atexit
import importlib.util
import os
import signal
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
MAIN_FILE = importlib.util.find_spec("kestrix.interpreter.__main__").origin
RUN_FILE = str(Path(MAIN_FILE).parent / "command_line" / "run.py")
STAGE = "kestrix.interpreter.command_line.stage"
# The function the interpreter calls as a module's lock goes, when an import
# is done with it: Python drops what a signal's handler raises there.
MODULE_LOCK_CALLBACK = ("<frozen importlib._bootstrap>", "_get_module_lock.<locals>.cb")


def environment(env, part, disposition, points):
    """`env` for a child process whose Python strikes `points` of `part`
    with SIGINT at `disposition`."""
    path = os.pathsep.join([str(Path(__file__).parent / "program_start"), str(ROOT)])
    return {**env, "PYTHONPATH": path, "KESTRIX_TEST_PROGRAM_POINTS": f"{part} {disposition} {points}"}


def _is_module_code(frame):
    return frame.f_code.co_filename == MAIN_FILE and frame.f_code.co_name == "<module>"


def _is_main(code):
    return code.co_name == "main" and code.co_filename == RUN_FILE


class _Strike:
    """A profile hook that counts the events of `part` and raises SIGINT at
    each of `points`."""

    def __init__(self, part, points):
        self.part = part
        self.points = points
        self.seen = 0
        self.counting = False
        self.in_main = False
        self.ended = False
        self.events = []

    def _counted(self, frame, event, arg):
        code = frame.f_code
        if self.part == "end":
            if not self.counting:
                self.counting = (event == "c_return" and arg is print and code.co_name == "compile_one_by_one")
            return self.counting
        if self.part == "arguments":
            self.in_main = self.in_main or (event == "call" and _is_main(code))
            if not self.in_main:
                return False
            if (event == "return" and _is_main(code)) or sys.modules[STAGE].step != "reading the arguments":
                if self.counting:
                    self.end()
                return False
            self.counting = True
            return True
        if not self.counting:
            self.counting = event == "call" and _is_module_code(frame)
            return False
        if event == "call" and _is_main(code):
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
            where = f"{frame.f_code.co_filename}:{frame.f_code.co_qualname}"
            self.events.append(f"point {self.seen}: {event} {name} in {where}\n")
        if self.points is not None and self.seen in self.points:
            signal.raise_signal(signal.SIGINT)

    def end(self):
        """Ends the count; in a counting run, writes it."""
        sys.setprofile(None)
        if self.points is None and not self.ended:
            os.write(2, "".join([*self.events, f"points: {self.seen}\n"]).encode())
        self.ended = True


def start(part, disposition, points):
    """Sets SIGINT at `disposition` and the hook that strikes `points` of `part`."""
    signal.signal(signal.SIGINT, signal.SIG_IGN if disposition == "ignore" else signal.default_int_handler)
    hook = _Strike(part, None if points == "count" else {int(point) for point in points.split(",")})
    if part in ("end", "arguments"):
        atexit.register(hook.end)
    sys.setprofile(hook)
