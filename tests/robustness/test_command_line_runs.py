"""The command line compiles every function of a model in a request of its
own: it lists those that compile, reports each refusal once with the functions
it keeps from compiling, ends with a summary, and exits with the status the
docs/command-line.md gives. A model that does not load shows where, as Python shows it."""

import re
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from .cli_run import COMMAND, ENV, MODELS, listed, run_cli

MIXED = MODELS / "mixed.py"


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
    assert result.stderr.splitlines()[-1] == (
        f"{MIXED}: 3 functions compiled, 3 functions refused, 0 functions not compiled because they use a refused "
        "function or class")
    assert "Not compiled because of this refusal" not in result.stderr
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
    assert result.stderr == (f"{good}: 1 function compiled, 0 functions refused, 0 functions not compiled because "
                             "they use a refused function or class\n")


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


def test_a_missing_model_file_exits_2():
    result = run_cli(str(MODELS / "no_such_model.py"))
    assert result.returncode == 2
    assert result.stderr == f"error: no such model file: {MODELS / 'no_such_model.py'}\n" and result.stdout == ""


def test_a_model_that_raises_while_it_loads_shows_its_own_frames_and_exits_2():
    model = MODELS / "does_not_load.py"
    result = run_cli(str(model))
    assert result.returncode == 2
    assert result.stdout == ""
    assert result.stderr == (
        f"error: cannot load {model}:\n"
        "Traceback (most recent call last):\n"
        f'  File "{model}", line 1, in <module>\n'
        '    raise RuntimeError("the model fails while it loads")\n'
        "RuntimeError: the model fails while it loads\n")


def run_python(path):
    """Python's own report of a file that fails when it runs as a script."""
    return subprocess.run([sys.executable, str(path)], capture_output=True, text=True)


def test_a_model_that_fails_in_a_function_it_calls_at_import_shows_the_frames_python_shows():
    model = MODELS / "raises_at_import.py"
    result = run_cli(str(model))
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr == f"error: cannot load {model}:\n" + run_python(model).stderr
    # The model's two frames with their source lines, and none of the command line or the import system.
    assert f'  File "{model}", line 8, in <module>\n    FIRST_RATE = rate(0)\n' in result.stderr
    assert f'  File "{model}", line 5, in rate\n    return 1.0 / days\n' in result.stderr
    assert result.stderr.count('  File "') == 2
    assert result.stderr.endswith("\nZeroDivisionError: float division by zero\n")


def test_a_model_with_a_syntax_error_shows_the_line_and_the_caret(tmp_path):
    # Written here: a file of the repository that does not parse would trouble every tool that reads them all.
    model = tmp_path / "syntax_error.py"
    model.write_text("def step(x: int) -> int:\n    return x +* 1\n")
    result = run_cli(str(model))
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr == f"error: cannot load {model}:\n" + run_python(model).stderr
    assert result.stderr.splitlines()[1:] == [
        f'  File "{model}", line 2',
        "    return x +* 1",
        "              ^",
        "SyntaxError: invalid syntax",
    ]


def test_without_arguments_the_usage_error_asks_for_the_model_only():
    result = run_cli()
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr == (
        "usage: python -m kestrix.interpreter [-h] [--metadata] model [functions ...]\n"
        "python -m kestrix.interpreter: error: the following arguments are required: model\n")


REFUSED_HELPER = MODELS / "refused_helper.py"
DICT_REFUSAL = (
    f"ValueError: In function 'clamp$Int' ({REFUSED_HELPER}), line 2: Dictionaries are not supported in Morvel. "
    "Use a dataclass with named fields instead (for a small fixed key set), or a list indexed by an enum or int.\n"
    "  Line 1: def clamp(level: int) -> int:\n"
    "  Line 2:     limits = {0: 20}\n"
    "  Line 3:     return level\n"
    "Morvel compilation failed. For the language rules and supported constructs, see "
    "https://kestrix.example/docs/reference/language-reference/\n")


def test_a_refused_helper_is_reported_once_with_the_functions_it_keeps_from_compiling():
    # restock comes before the helper in the file, simulate reaches it through sell.
    result = run_cli(str(REFUSED_HELPER))
    assert result.returncode == 1
    assert listed(result.stdout) == ["cost$Int"]
    assert result.stderr == (
        DICT_REFUSAL
        + "Not compiled because of this refusal: restock, sell, simulate\n"
        f"{REFUSED_HELPER}: 1 function compiled, 1 function refused, 3 functions not compiled because they use a "
        "refused function or class\n")


def test_a_refused_class_keeps_the_functions_that_use_it_from_compiling():
    model = MODELS / "forward_reference.py"
    result = run_cli(str(model))
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr.splitlines()[-2:] == [
        "Not compiled because of this refusal: total",
        f"{model}: 0 functions compiled, 0 functions refused, 1 function not compiled because it uses a refused "
        "function or class",
    ]


def test_functions_named_together_report_the_refusal_they_reach_as_it_is():
    result = run_cli(str(REFUSED_HELPER), "restock", "cost")
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr == DICT_REFUSAL


LRU_CACHED = MODELS / "lru_cached.py"


@pytest.mark.parametrize("args", [[], ["demand", "price"]], ids=["all", "named"])
def test_functions_wrapped_with_functools_wraps_are_found_as_program_compile_finds_them(args):
    result = run_cli(str(LRU_CACHED), *args)
    assert result.returncode == 0, result.stderr
    assert listed(result.stdout) == ["demand$Int", "price$Int"]
    # The decorator itself takes an unannotated function: it is named as left out.
    assert result.stderr == ("" if args else "not compiled: logged (parameter 'func' has no annotation)\n"
                             f"{LRU_CACHED}: 2 functions compiled, 0 functions refused, 0 functions not compiled "
                             "because they use a refused function or class\n")


def test_a_wrapped_function_is_among_the_closest_names():
    result = run_cli(str(LRU_CACHED), "demnd")
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr == f"error: no function 'demnd' in {LRU_CACHED}; did you mean 'demand'?\n"


COMMAND_LINE_PAGE = Path(__file__).resolve().parents[2] / "docs" / "command-line.md"


def _without_markers(text):
    """`text` without the lines of a traceback that only mark columns (with ^
    and ~), which Python draws otherwise from one version to the next."""
    return "".join(line for line in text.splitlines(keepends=True) if not re.fullmatch(r" *[\^~]+\n", line))


@pytest.mark.parametrize("model, source", [
    ("shop.py", REFUSED_HELPER),
    ("rates.py", MODELS / "raises_at_import.py"),
    ("touchy.py", MODELS / "raises_while_compiled.py"),
])
def test_the_command_line_page_shows_what_the_command_line_prints(model, source, tmp_path):
    # The page's runs, in /home/me: the first line of the listings, then what goes to standard error.
    shown = re.findall(r"^```\n(\$ python -m kestrix\.interpreter (\S+)( [^\n]*)?\n.*?)^```$",
                       COMMAND_LINE_PAGE.read_text(), re.MULTILINE | re.DOTALL)
    block, args = {name: (text, args.split()) for text, name, args in shown}[model]
    (tmp_path / model).write_text(source.read_text())
    result = subprocess.run([*COMMAND, model, *args], capture_output=True, text=True, cwd=tmp_path, env=ENV)
    listing = result.stdout.splitlines()[:1] + ["..."] if result.stdout else []
    stderr = result.stderr.replace(f"{tmp_path}/", "/home/me/").splitlines()
    ran = "\n".join([" ".join(["$ python -m kestrix.interpreter", model, *args]), *listing, *stderr]) + "\n"
    assert _without_markers(block) == _without_markers(ran)


def test_a_reader_that_stops_early_ends_the_run_quietly(tmp_path):
    # Listings well past what a pipe holds, so that the run is still writing
    # when the reader has gone.
    model = tmp_path / "many.py"
    model.write_text("".join(f"def f{i}(x: int) -> int:\n    return x + {i}\n\n\n" for i in range(2000)))
    with subprocess.Popen([*COMMAND, str(model)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV) as proc:
        first = proc.stdout.readline()
        proc.stdout.close()  # as `| head -1` does
        stderr = proc.stderr.read().decode()
    assert first == b"Instructions for function 'f0$Int':\n"
    assert "Traceback" not in stderr and "BrokenPipeError" not in stderr
    assert proc.returncode == -signal.SIGPIPE  # ended by the signal, 141 in the shell
