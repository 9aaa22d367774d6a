"""A fault is printed once, at the place that holds it, however the functions
of the run reach it: through a wrapper (placed in the wrapped function's
file) or through a second name of the function. The function that holds it
counts as refused and is named by the name the model gives it; a function of
a module run from its path is placed by its file. (One exception of the
model's own code met by several functions: see test_command_line_report.)"""

import pytest

from .cli_run import DOCS_NOTE, MODELS, run_cli, summary

DICTIONARIES = ("Dictionaries are not supported in Morvel. Use a dataclass with named fields instead (for a small "
                "fixed key set), or a list indexed by an enum or int.")


LRU = MODELS / "lru_cached_refused.py"
LRU_FAULT = (f"ValueError: In function 'tariff$Int' ({LRU}), line 3: {DICTIONARIES}\n"
             "  Line 1: @functools.lru_cache(maxsize=None)\n"
             "  Line 3:     table = {1: 2}\n"
             "  Line 4:     return units\n"
             f"{DOCS_NOTE}\n")


@pytest.mark.parametrize("args, stderr", [
    ([], LRU_FAULT + "Not compiled because of this refusal: bill\n" + summary(LRU, 0, 1, 1) + "\n"),
    (["tariff"], LRU_FAULT),
    (["bill"], LRU_FAULT),
], ids=["all", "named", "caller-named"])
def test_a_refused_function_kept_by_lru_cache_names_its_file(args, stderr):
    result = run_cli(str(LRU), *args)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", stderr)


@pytest.mark.parametrize("model, placed, def_line, kept, counts", [
    # The function holds it: it is refused, its callers through either name are kept from compiling.
    ("second_name.py", "rate$Int", "def rate(x: int) -> int:", "through_alias, direct", (0, 1, 2)),
    # A private function reached only through second names: placed under the first name met.
    ("second_name_only.py", "first_rate$Int", "def _rate(x: int) -> int:", "through_first, through_second",
     (0, 0, 2)),
], ids=["held-by-a-function-of-the-run", "reached-through-second-names-only"])
def test_a_fault_reached_through_a_second_name_is_printed_once_with_every_function_it_keeps(
        model, placed, def_line, kept, counts):
    model = MODELS / model
    result = run_cli(str(model))
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == (
        f"ValueError: In function '{placed}' ({model}), line 2: {DICTIONARIES}\n"
        f"  Line 1: {def_line}\n"
        "  Line 2:     table = {1: 2}\n"
        "  Line 3:     return x\n"
        f"{DOCS_NOTE}\n"
        f"Not compiled because of this refusal: {kept}\n"
        + summary(model, *counts) + "\n")


def test_the_function_that_holds_a_fault_is_refused_and_not_kept_from_compiling_by_it():
    # Its own name holds a lone surrogate: it is counted by the function, and
    # named by the name the model gives it.
    model = MODELS / "lone_surrogate_name.py"
    result = run_cli(str(model))
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == (
        "ValueError: Function name 'o\\ud800dd' holds a lone surrogate, which has no UTF-8 form: a compiled "
        "function is known by its name, so the name must be ordinary text.\n"
        f"In function 'o\\ud800dd' ({model}), line 5: the function is defined here\n"
        "  Line 5: def odd(x: int) -> int:\n"
        f"{DOCS_NOTE}\n"
        "Not compiled because of this refusal: uses_odd\n"
        + summary(model, 0, 1, 1) + "\n")


def test_functions_of_modules_run_from_their_paths_are_placed_by_their_files():
    model = MODELS / "run_from_paths.py"
    north, south = MODELS / "run_paths" / "north.py", MODELS / "run_paths" / "south.py"
    result = run_cli(str(model))
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == (
        f"ValueError: In function 'south_step$Int' ({south}), line 2: 'helper' here is the function defined in "
        f"'{south}' (line 5), but this program already holds a function of that name defined in '{north}' (line 5): "
        "the functions of one program share one namespace. Please rename one of the functions.\n"
        "  Line 1: def south_step(x: int) -> int:\n"
        "  Line 2:     return helper(x)\n"
        f"{DOCS_NOTE}\n"
        "Not compiled because of this refusal: both\n"
        + summary(model, 0, 0, 1) + "\n")
