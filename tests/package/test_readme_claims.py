"""What the README says the compiler does, run: the exceptions of
`Program.compile` as its table gives them, its rules of the language with the
examples it shows, the documentation note, the Python example and the
editable install's build tools."""

import builtins
import inspect
import os
import re
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

import readme_models as m
from kestrix.interpreter import docs_urls
from kestrix.program import Program

ROOT = Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()
# The README's prose wraps anywhere: claims are looked up with runs of
# whitespace made single spaces.
PROSE = " ".join(README.split())
MODELS = m.__file__


def said(text: str) -> bool:
    return " ".join(text.split()) in PROSE


def refusal(*entries) -> ValueError:
    with pytest.raises(ValueError) as info:
        Program().compile(*entries)
    return info.value


def listing_body(func) -> list[str]:
    """The listing of `func` compiled on its own, without its header line."""
    prog = Program()
    [name] = prog.compile(func)
    return prog.format_function_instructions(name).splitlines()[1:]


def at(function: str, line: int, message: str) -> str:
    return f"In function '{function}' ({MODELS}), line {line}: {message}"


# ---- what Program.compile raises, row by row of the README's table ---------

TABLE_HEAD = "| given to `Program().compile(...)` | raises | the message begins |"


def compile_table() -> list[tuple[list[str], str, str]]:
    """The rows of the table: the examples given, the exception named, the
    start of its message."""
    lines = README[README.index(TABLE_HEAD):].splitlines()
    assert lines[1] == "|---|---|---|"
    rows = []
    for line in lines[2:]:
        if not line.startswith("|"):
            break
        given, raises, begins = (cell.strip() for cell in line.strip().strip("|").split("|"))
        rows.append((re.findall(r"`([^`]+)`", given), raises.strip("`"), begins.strip("`")))
    return rows


ROWS = compile_table()

# Each example of the table -> the object handed to Program.compile.
GIVEN = {
    "42": 42,
    "None": None,
    "functools.partial(step, 1)": m.partial_step,
    "Shop": m.Shop,
    "lambda x: x": m.shout,
    "print": print,
    "def double(x: int) -> int: return 2 * x": m.double,
    "shop.restock": m.Shop(3).restock,
    "async def tick(x: int) -> int": m.tick,
    'def price(x: "Nope") -> float': m.price,
    'stock: "Nope"': m.stock_of,
    "return 0 <= x < n": m.in_range,
}
# The source the example quotes, where it quotes one.
QUOTED_IN = {"def double(x: int) -> int: return 2 * x": m.double, "async def tick(x: int) -> int": m.tick,
             'def price(x: "Nope") -> float': m.price, 'stock: "Nope"': m.Depot,
             "return 0 <= x < n": m.in_range}
DOCS_NOTE = ("Morvel compilation failed. For the language rules and supported constructs, see "
             + docs_urls.MORVEL_REFERENCE)


def raised_by(obj) -> BaseException:
    with pytest.raises(BaseException) as info:
        Program().compile(obj)
    return info.value


def test_the_table_gives_every_case_once():
    examples = [example for given, _, _ in ROWS for example in given]
    assert sorted(examples) == sorted(GIVEN)
    for example, holder in QUOTED_IN.items():
        assert example in inspect.getsource(holder)


@pytest.mark.parametrize("given, raises, begins", ROWS, ids=[row[0][0] for row in ROWS])
def test_each_row_of_the_table_is_what_compile_raises(given, raises, begins):
    for example in given:
        error = raised_by(GIVEN[example])
        assert type(error) is getattr(builtins, raises)
        assert str(error).startswith(begins), str(error)


@pytest.mark.parametrize("example", list(GIVEN))
def test_every_value_error_ends_with_the_documentation_note_and_no_type_error_has_it(example):
    error = raised_by(GIVEN[example])
    notes = getattr(error, "__notes__", [])
    if isinstance(error, ValueError):
        assert notes[-1] == DOCS_NOTE
    else:
        assert isinstance(error, TypeError)
        assert not any("kestrix.example" in note for note in notes)


def test_the_readme_quotes_the_documentation_note_and_names_its_own_reference():
    assert said(f"Every `ValueError` ends with the note `{DOCS_NOTE}` (the `TypeError`s carry no such note)")
    assert said("the toolkit's documentation site, which is not part of this repository; here, the section "
                "\"The language it compiles\" below is the reference")
    assert "\n## The language it compiles\n" in README


def test_a_refused_entry_leaves_the_program_as_it_was():
    prog = Program()
    prog.compile(m.mean)
    before = prog.format_function_instructions("mean$l1_Float")
    for obj in (42, m.shout, m.price, m.stock_of):
        with pytest.raises((TypeError, ValueError)):
            prog.compile(obj)
    assert prog.format_function_instructions("mean$l1_Float") == before


# ---- the language: what compiles and what is refused -----------------------

TUPLES = ("Tuples are not supported in Morvel. Use a dataclass with named fields, or separate variables. "
          "(Returning multiple values IS supported: 'return a, b' with 'x, y = f(...)' at the call site.)")
PRINT_CALL = ("print() arguments are not evaluated in compiled code and must not call anything; call the "
              "function in a statement of its own and print the variable that holds its result")

# What the README says compiles, the code of the model it is said of, the model.
COMPILES = [
    ("a function returns several values with a `tuple[...]` return annotation and `return a, b`",
     "-> tuple[float, int]:", m.mean_and_count),
    ("a caller unpacks them at once, one target per value, `a, b = f(x)`", "m, n = mean_and_count(xs)", m.mean),
    ("assign one variable at a time, and swap two through a third", "t = a", m.swapped_through_a_third),
    ("`for i, x in enumerate(xs)` unpacks too", "for i, x in enumerate(xs):", m.enumerated),
    ("write `0 <= x and x < n`", "0 <= x and x < n", m.in_range_two_tests),
    ("write `total = 0.0`", "total = 0.0", m.total_from_float),
    ("or declare the type: `total: float = 0`", "total: float = 0", m.total_declared),
    ("an `int` fits a `float` variable", "total = n", m.int_into_float),
    ("a quoted annotation of a parameter, a result or a dataclass field (`shop: \"Shop\"`) is read as the "
     "annotation", 'def restocked(shop: "Shop") -> "Shop":', m.restocked),
    ("or a dataclass field (`shop: \"Shop\"`)", "b: Branch", m.branch_stock),
    ("write `s: Shop = shop`", "s: Shop = shop", m.plain_local),
    ("A docstring, or any string standing as a statement of its own, compiles to nothing",
     '"a string standing as a statement"', m.checked_with_a_string_statement),
    ("An `assert` needs a message, a string literal or an f-string with bare placeholders",
     'f"x={x} too large"', m.checked),
]


@pytest.mark.parametrize("claim, code, model", COMPILES, ids=[model.__name__ for _, _, model in COMPILES])
def test_what_the_readme_says_compiles_compiles(claim, code, model):
    assert said(claim)
    assert code in inspect.getsource(model)
    [name] = Program().compile(model)
    assert name.startswith(model.__name__ + "$")


# What the README says is refused, the code of the model it is said of, the
# model, the first line of the error.
REFUSED = [
    ("a caller unpacks them at once, one target per value", "m, n, k = mean_and_count(xs)", m.too_many_targets,
     at("too_many_targets$l1_Float", 2, "Expression must return exactly 3 value(s), but got 2 value(s).")),
    ("`nr, nc = r, c` and `a, b = b, a` are refused (\"Tuples are not supported in Morvel. ...\")",
     "nr, nc = r, c", m.spans, at("spans$Int$Int", 2, TUPLES)),
    ("`nr, nc = r, c` and `a, b = b, a` are refused", "a, b = b, a", m.swapped,
     at("swapped$Int$Int", 4, TUPLES)),
    ("So are `both = mean_and_count(xs)` (the values kept together)", "both = mean_and_count(xs)",
     m.kept_together,
     at("kept_together$l1_Float", 2, "Expression must return exactly 1 value(s), but got 2 value(s). "
                                     "Function calls returning tuples cannot be used here.")),
    ("`return mean_and_count(xs)` (unpack them and return `m, n`)", "return mean_and_count(xs)", m.passed_on,
     at("passed_on$l1_Float", 2, "Return statement has 1 value(s) but function signature expects 2 return "
                                 "value(s).")),
    ("and a parameter annotated `tuple[int, int]`", "rc: tuple[int, int]", m.tuple_parameter,
     "Unsupported parameter type: tuple[int, int] (parameter 'rc' in function 'tuple_parameter')"),
    ("a chained comparison such as `0 <= x < n` is refused (\"Only single comparison supported\")",
     "return 0 <= x < n", m.in_range, at("in_range$Int$Int", 2, "Only single comparison supported")),
    ("After `total = 0`, `total += 0.5` is refused (\"Type mismatch: cannot assign Float to variable 'total' "
     "(expected Int)\")", "total += 0.5", m.total_from_int,
     at("total_from_int$l1_Float", 4, "Type mismatch: cannot assign Float to variable 'total' (expected Int)")),
    ("a `float` does not fit an `int` one", "total = 0.5", m.float_into_int,
     at("float_into_int$Int", 3, "Type mismatch: cannot assign Float to variable 'total' (expected Int)")),
    ("A string value is refused (`label = \"stock\"`: \"Unsupported constant type: str\")", 'label = "stock"',
     m.string_value, at("string_value$Int", 2, "Unsupported constant type: str")),
    ("and so are `str` parameters and results (\"Unsupported parameter type: <class 'str'> (parameter 'label' "
     "in function ...)\")", "label: str", m.string_parameter,
     "Unsupported parameter type: <class 'str'> (parameter 'label' in function 'string_parameter')"),
    ("and so are `str` parameters and results", "-> str:", m.string_result,
     "Unsupported parameter type: <class 'str'> (return type of function 'string_result')"),
    ("but that of a local variable is not (`s: \"Shop\" = shop` is refused", 's: "Shop" = shop', m.quoted_local,
     at("quoted_local$Shop", 2, "Invalid type annotation: Unsupported parameter type: 'Shop'")),
    ("An `assert` needs a message", "assert x >= 0\n", m.assert_without_message,
     at("assert_without_message$Int", 2, "Assert requires a message string (literal or simple f-string)")),
    ("a string literal or an f-string", '"x must " + "not be negative"', m.assert_message_sum,
     at("assert_message_sum$Int", 2, "Assert message must be a literal string or a simple f-string")),
    ("with bare placeholders (`{x}`, no `!r` and no format after a colon)", "{x:.2f}", m.assert_message_format,
     at("assert_message_format$Int", 2,
        "Assert f-strings must use bare {expr} without !r/!s/!a or format specifiers")),
    ("and so is an argument that calls anything (`print(step(s))`: \"print() arguments are not evaluated in "
     "compiled code and must not call anything; ...\")", "print(step(s))", m.print_a_call,
     at("print_a_call$Int", 2, PRINT_CALL)),
    ("A name not defined at the `print` is refused", "print(t)", m.print_before_assignment,
     at("print_before_assignment$Int", 2,
        "Variable 't' is used before being defined. Variable must be defined before use.")),
]


@pytest.mark.parametrize("claim, code, model, first_line", REFUSED, ids=[row[2].__name__ for row in REFUSED])
def test_what_the_readme_says_is_refused_is_refused(claim, code, model, first_line):
    assert said(claim)
    source = inspect.getsource(model)
    assert code in source
    error = refusal(model)
    assert str(error).splitlines()[0] == first_line
    assert error.__notes__[-1] == DOCS_NOTE
    if first_line.startswith("In function"):
        # The quoted lines are the model's own, numbered from its `def`.
        quoted = str(error).splitlines()[1:]
        lines = source.splitlines()
        assert quoted[0] == f"  Line 1: {lines[0]}"
        assert all(text == f"  Line {n}: {lines[n - 1]}"
                   for text, n in ((q, int(q.split(":")[0].split()[1])) for q in quoted))


@pytest.mark.parametrize("model", [m.mean_and_count, m.mean, m.checked, m.step_and_print])
def test_the_readme_shows_its_examples_as_they_compile(model):
    assert f"\n{inspect.getsource(model)}" in README
    [name] = Program().compile(model)
    assert name.startswith(model.__name__ + "$")


def test_strings_standing_as_statements_compile_to_nothing():
    plain = listing_body(m.checked_without_docstring)
    assert listing_body(m.checked) == plain
    assert listing_body(m.checked_with_a_string_statement) == plain


def test_an_assert_f_string_is_kept_as_written():
    assert said("so `f\"x={x} too large\"` gives the message `x={x} too large`")
    asserts = [line for line in listing_body(m.checked) if "ASSERT" in line]
    assert [line.split(" , ", 1)[1] for line in asserts] == ["'x must not be negative'", "'x={x} too large'"]


def test_print_compiles_to_nothing():
    assert said("`print` (compiles to nothing, see below)")
    assert said("`print(...)` compiles to nothing and its arguments are not evaluated: a function does the same "
                "with or without it.")
    assert listing_body(m.step_and_print) == listing_body(m.step_silently)
    assert said("The arguments may name variables, parameters, fields and constants, in f-strings too.")
    assert listing_body(m.print_fields_and_constants) == listing_body(m.no_print)


# ---- the Python example, and the editable install --------------------------

PYTHON_EXAMPLE_LEAD = "From Python, started in the repository root"


def python_example() -> str:
    after = README[README.index(PYTHON_EXAMPLE_LEAD):]
    return after.split("```python\n", 1)[1].split("```", 1)[0]


def run_python(code: str, cwd: Path) -> subprocess.CompletedProcess:
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    env["SKBUILD_EDITABLE_VERBOSE"] = "0"  # a development install may rebuild on import; keep that quiet
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=cwd, env=env)


def test_the_python_example_runs_in_the_repository_root():
    result = run_python(python_example(), ROOT)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "Instructions for function 'step_reward$Warehouse$Costs$Int$Int$Float':"
    assert lines[2] == "Block 'entry':"


def test_the_python_example_stops_at_the_import_anywhere_else(tmp_path):
    result = run_python(python_example(), tmp_path)
    assert result.returncode == 1 and result.stdout == ""
    last = result.stderr.splitlines()[-1]
    assert last == "ModuleNotFoundError: No module named 'examples'"
    assert said(f"stops at the import with `{last}`")


def test_scripts_setup_installs_what_the_editable_install_builds_with():
    # With --no-build-isolation pip builds with what the environment holds.
    assert said("With `--no-build-isolation` pip builds with the tools already installed in the environment "
                "(scikit-build-core, nanobind, CMake, Ninja), and `scripts/setup` is what installs them")
    assert "pip install --no-build-isolation -Ceditable.rebuild=true" in README
    setup = (ROOT / "scripts" / "setup").read_text()
    [tools_line] = [line for line in setup.splitlines() if "scikit-build-core" in line]
    tools = re.findall(r'"([^"]+)"|(\b(?:cmake|ninja)\b)', tools_line)
    installed = {quoted or bare for quoted, bare in tools}
    requires = tomllib.loads((ROOT / "pyproject.toml").read_text())["build-system"]["requires"]
    assert set(requires) | {"cmake", "ninja"} <= installed
    assert said("in a fresh environment the command fails with "
                "`ModuleNotFoundError: No module named 'scikit_build_core'`")
