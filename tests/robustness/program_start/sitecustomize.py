"""Imported by Python as it starts, in a child process whose PYTHONPATH
names this folder (see program_points): sets the counting hook before Python
runs the program, so that the program is run as Python runs it."""

import os

_STRIKE = os.environ.pop("KESTRIX_TEST_PROGRAM_POINTS", None)
if _STRIKE is not None:
    from tests.robustness.program_points import start

    start(*_STRIKE.split(" "))
