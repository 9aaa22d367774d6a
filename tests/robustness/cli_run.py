"""The command line run as a user runs it, for the command line's tests."""

import os
import re
import subprocess
import sys
from pathlib import Path

MODELS = Path(__file__).parent / "cli_models"
# A rebuild of an editable install on import says nothing on standard output.
ENV = dict(os.environ, SKBUILD_EDITABLE_VERBOSE="0")
COMMAND = [sys.executable, "-m", "kestrix.interpreter"]


def run_cli(*args, **kwargs):
    return subprocess.run([*COMMAND, *args], capture_output=True, text=True, env=ENV, **kwargs)


def listed(stdout):
    """The names of the functions whose listings `stdout` holds, in order."""
    return re.findall(r"^Instructions for function '([^']*)':$", stdout, re.MULTILINE)
