"""A profile hook for a model run by the command line: it counts the events
of the run from the moment the model set it, and names the command line's step
that each event belongs to, so that a test can land a signal at points spread
over each step.

An event belongs to the step of the innermost frame of the command line's own
modules below it: choosing the functions (`selection`), compiling them
(`compiling`, with the front end's frames below; `annotations` where the front
end evaluates the annotations of a class or function), formatting their listings
(`compiling._listings`, with the front end's formatters below), writing them
(`output`), reporting (`reporting`; `reading lines` where a report of an
exception is made and reads the source lines of its frames: the command
line's `tracebacks` waits while the report's own thread makes it, or Python's
`linecache` reads them), the run itself (`run`) and loading (`loading`, where
the model sets the hook as it loads). From the call
of `sys.exit` on, events belong to the end of the process.
"""

import json
import os
import sys

from counted_points import RaiseAt

_COMMAND_LINE_MODULES = {"selection": "selecting", "output": "writing", "reporting": "reporting", "run": "run",
                         "loading": "loading", "compiling": "compiling"}


# The folder of Python's own modules, where its line cache is.
_STANDARD_LIBRARY = os.path.dirname(os.__file__)


def _step_of(frame):
    annotations = reads_lines = False
    while frame is not None:
        code = frame.f_code
        folder, name = os.path.split(code.co_filename)
        annotations = annotations or (code.co_name == "get_type_hints" and name == "typing.py")
        reads_lines = reads_lines or (folder == _STANDARD_LIBRARY and name == "linecache.py")
        if os.path.basename(folder) == "command_line" and name.endswith(".py"):
            if name == "tracebacks.py":
                return "reading lines"
            step = _COMMAND_LINE_MODULES.get(name[:-3])
            if step == "compiling" and code.co_name == "_listings":
                return "formatting"
            if step == "compiling" and annotations:
                return "annotations"
            if step == "reporting" and reads_lines:
                return "reading lines"
            if step is not None:
                return step
        frame = frame.f_back
    return "end"


class StepsSeen(RaiseAt):
    """`RaiseAt` that also keeps the step of each event, as runs of (first
    event, last event, step). A run that counts and a run that raises the
    signal use this same hook: what it does at each event (the frames it
    reads, the objects it makes) is the same in both up to the point, and so
    are the cyclic collector's passes, which run code of their own (weak
    references' callbacks) that the hook sees."""

    def __init__(self, point, signum):
        super().__init__(point, signum)
        self.runs = []
        self.ended = False

    def __call__(self, frame, event, arg):
        super().__call__(frame, event, arg)
        if self.fired:
            return
        if event == "c_call" and arg is sys.exit:
            self.ended = True
        step = "end" if self.ended else _step_of(frame)
        if self.runs and self.runs[-1][2] == step:
            self.runs[-1][1] = self.seen
        else:
            self.runs.append([self.seen, self.seen, step])

    def write(self, path):
        sys.setprofile(None)
        with open(path, "w") as file:
            json.dump(self.runs, file)
