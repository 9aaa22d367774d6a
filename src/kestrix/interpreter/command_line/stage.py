"""The step a run is at, which the line of an interrupted run names
("error: interrupted while compiling m.py").

The run sets `step` and `model` by plain stores, which no signal's handler
can land in the middle of: a handler that interrupts the run just after a
step has begun finds that step named."""

from __future__ import annotations

# The step before the model's path is known.
READING_ARGUMENTS = "reading the arguments"
# The step from the summary line of a run to its end: the line is the run's
# last, and what comes after it (the last flush, the exit) is no compiling.
ENDING = "ending the run on"

# READING_ARGUMENTS, "loading", "compiling", "reporting on" or ENDING, and the
# model file's path; both empty before the run has begun a step.
step = ""
model = ""


def interrupted() -> str:
    """The line of a run interrupted at its step: the step and the model
    where they are known."""
    return " ".join(["interrupted", *(["while", step] if step else []), *([model] if model else [])])
