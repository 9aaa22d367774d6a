"""The command line compiles every function of a model in a request of its
own: it lists those that compile, reports each refused one, ends with a
summary, and exits with the status the README gives."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

MODELS = Path(__file__).parent / "cli_models"
MIXED = MODELS / "mixed.py"


def run_cli(*args):
    env = dict(os.environ, SKBUILD_EDITABLE_VERBOSE="0")
    return subprocess.run([sys.executable, "-m", "kestrix.interpreter", *args], capture_output=True, text=True,
                          env=env)


def listed(stdout):
    return re.findall(r"^Instructions for function '([^']*)':$", stdout, re.MULTILINE)


def refused_lines(stderr):
    return [line for line in stderr.splitlines() if line.startswith("ValueError: ")]


def test_a_model_with_refused_functions_lists_the_others_and_exits_1():
    result = run_cli(str(MIXED))
    assert result.returncode == 1
    assert listed(result.stdout) == ["step$Int", "helper$Int", "scaled$Float"]
    assert refused_lines(result.stderr) == [
        f"ValueError: In function 'nth_prime$Int' ({MIXED}), line 2: Variable 'PRIMES' is used before being "
        "defined. Variable must be defined before use.",
        f"ValueError: In function 'average$l1_Float' ({MIXED}), line 2: Cannot call 'statistics.mean': it is the "
        "function 'mean' of the library module 'statistics', and library functions are not compiled (only the "
        "model's own functions and the built-ins are). Write what it computes as a function of the model.",
        f"ValueError: In function 'run_check' ({MIXED}), line 3: Cannot call 'statistics.median': it is the "
        "function 'median' of the library module 'statistics', and library functions are not compiled (only the "
        "model's own functions and the built-ins are). Write what it computes as a function of the model.",
    ]
    # Each refusal comes with its notes.
    assert "'PRIMES' is a module-level name bound to a value of type 'list'" in result.stderr
    assert result.stderr.count("Morvel compilation failed.") == 3
    assert result.stderr.splitlines()[-1] == f"{MIXED}: compiled 3, refused 3"
    assert "Traceback" not in result.stderr


def test_named_functions_are_compiled_together():
    result = run_cli(str(MIXED), "scaled", "step")
    assert result.returncode == 0
    assert listed(result.stdout) == ["scaled$Float", "step$Int", "helper$Int"]
    assert result.stderr == ""
    result = run_cli(str(MIXED), "scaled", "nth_prime")
    assert result.returncode == 1
    assert result.stdout == ""
    assert len(refused_lines(result.stderr)) == 1


def test_metadata_reports_of_the_compiled_functions():
    result = run_cli(str(MIXED), "--metadata")
    assert result.returncode == 1
    assert re.findall(r"^Function: (\S+)$", result.stdout, re.MULTILINE) == ["step$Int", "helper$Int", "scaled$Float"]


def test_a_model_that_compiles_whole_exits_0_with_its_summary():
    good = MODELS / "good.py"
    result = run_cli(str(good))
    assert result.returncode == 0
    assert listed(result.stdout) == ["step$Int"]
    assert result.stderr == f"{good}: compiled 1, refused 0\n"


@pytest.mark.parametrize("name, hint", [
    ("stpe", "; did you mean 'step'?"),
    ("scale", "; did you mean 'scaled'?"),
    ("nth_primes", "; did you mean 'nth_prime'?"),
    ("zzz", ""),
    ("statistics", ""),  # a name of the model that is no function
])
def test_a_name_that_is_no_function_of_the_model_exits_2_with_the_closest_names(name, hint):
    result = run_cli(str(MIXED), "step", name)
    assert result.returncode == 2
    assert result.stderr == f"error: no function '{name}' in {MIXED}{hint}\n"
    assert result.stdout == ""


@pytest.mark.parametrize("args, message", [
    ([str(MODELS / "does_not_load.py")],
     f"error: cannot load {MODELS / 'does_not_load.py'}: RuntimeError: the model fails while it loads\n"),
    ([str(MODELS / "no_such_model.py")], f"error: no such model file: {MODELS / 'no_such_model.py'}\n"),
])
def test_a_model_that_is_missing_or_does_not_load_exits_2(args, message):
    result = run_cli(*args)
    assert result.returncode == 2
    assert result.stderr == message and result.stdout == ""
