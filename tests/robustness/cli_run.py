"""The command line run as a user runs it, for the command line's tests.

Every test that runs the command line in a process of its own runs it with
`ENV`: the test process's environment without the interpreter settings
(`PYTHONUNBUFFERED` and the other `PYTHON*` variables) that a development shell
or CI may set and a user's shell does not, so standard output is buffered as a
user's is."""

import os
import re
import subprocess
import sys
from pathlib import Path

MODELS = Path(__file__).parent / "cli_models"
# A rebuild of an editable install on import says nothing on standard output.
ENV = {key: value for key, value in os.environ.items() if not key.startswith("PYTHON")}
ENV["SKBUILD_EDITABLE_VERBOSE"] = "0"
COMMAND = [sys.executable, "-m", "kestrix.interpreter"]
# Python from 3.12 on warns on standard error when a process with other threads
# forks. The scripts that fork while their threads run do so on purpose, so
# they run with that warning of Python's own turned off, and no other.
SCRIPT_COMMAND = [sys.executable, "-W", "ignore:This process (pid=:DeprecationWarning"]


def run_cli(*args, env=ENV, **kwargs):
    return subprocess.run([*COMMAND, *args], capture_output=True, text=True, env=env, **kwargs)


def run_python_with_sigint(disposition, args, **kwargs):
    """Runs Python with `args` (and subprocess.run's `kwargs`) and SIGINT at
    `disposition`, whatever this test process inherited: `signal.SIG_DFL` as
    a shell starts a job in the foreground (Python then sets its own
    handler), `signal.SIG_IGN` as a shell script starts one in the
    background. A small starter sets it and then becomes that Python (exec
    keeps the disposition), so no Python code runs between fork and exec."""
    start = ("import os, signal, sys\n"
             f"signal.signal(signal.SIGINT, signal.{disposition.name})\n"
             "os.execv(sys.executable, [sys.executable, *sys.argv[1:]])\n")
    return subprocess.run([sys.executable, "-c", start, *args], **kwargs)


def run_cli_with_sigint(disposition, *args):
    """Runs the command line with SIGINT at `disposition` (run_python_with_sigint)."""
    return run_python_with_sigint(disposition, [*COMMAND[1:], *args], capture_output=True, text=True, env=ENV)


def listed(stdout):
    """The names of the functions whose listings `stdout` holds, in order."""
    return re.findall(r"^Instructions for function '([^']*)':$", stdout, re.MULTILINE)


DOCS_NOTE = ("Morvel compilation failed. For the language rules and supported constructs, see "
             "https://kestrix.example/docs/reference/language-reference/")


def summary(model, compiled, refused, reaching):
    """The last line of a run without function names."""
    def counted(count):
        return f"{count} function" if count == 1 else f"{count} functions"

    return (f"{model}: {counted(compiled)} compiled, {counted(refused)} refused, {counted(reaching)} not compiled "
            f"because {'it uses' if reaching == 1 else 'they use'} a refused function or class")
