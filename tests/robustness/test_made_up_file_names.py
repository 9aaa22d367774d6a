"""Functions that a model makes by exec at module level, in namespaces named
after the model's module, from text compiled under file names that are no file
of that text, through a Program and through the command line. The text read
for such a function is its own: the file its code names, or the text the line
cache holds under that exact name. The host's source lookup would read the
model's own file for a file name that names no file (its module's loader gives
the model's text); the front end never does, and refuses the function with the
reason, the same way by both entries."""

import importlib.util
import linecache
import sys

import pytest

from kestrix.program import Program

from .cli_run import DOCS_NOTE, MODELS, run_cli, summary

MODEL = MODELS / "made_up_file_names.py"
MADE_UP = "/nonexistent/made_up.py"


@pytest.fixture
def line_cache(monkeypatch):
    """The host's line cache for the test's duration only: what the model and
    the compiles put there is dropped afterwards."""
    monkeypatch.setattr(linecache, "cache", dict(linecache.cache))
    return linecache.cache


def load_model(monkeypatch):
    """The model imported into the module table under a name of its own, as
    the command line loads it."""
    module_spec = importlib.util.spec_from_file_location("kx_made_up_file_names", MODEL)
    module = importlib.util.module_from_spec(module_spec)
    monkeypatch.setitem(sys.modules, module_spec.name, module)
    module_spec.loader.exec_module(module)
    return module


def printed(*listings):
    """The listings as the command line prints them with function names."""
    return "\n\n".join(listings) + "\n"


def by_program(name, monkeypatch):
    """What the command line gives for the function `name`, from a Program: the
    status, the listings and the refusal's type, text and notes a line each."""
    program = Program()
    try:
        program.compile(getattr(load_model(monkeypatch), name))
    except ValueError as exc:
        return 1, "", "".join(f"{line}\n" for line in [f"ValueError: {exc}", *exc.__notes__])
    return 0, printed(*map(program.format_function_instructions, program.compiled_functions())), ""


def by_command_line(name, monkeypatch):
    result = run_cli(str(MODEL), name)
    return result.returncode, result.stdout, result.stderr


EXEC_REMEDY = ("Make the function from its text compiled under a name of its own in angle brackets, such as "
               "'<unread>', which no file or module shares, with that text put in the line cache under that name "
               "before calling exec:\n"
               "  import linecache\n"
               "  linecache.cache[filename] = (len(source), None, source.splitlines(True), filename)\n"
               "  exec(compile(source, filename, 'exec'), namespace)")
# No file of the made-up name was ever there: the refusal says what is known,
# not that a file was deleted or moved.
UNREAD_REFUSED = (
    f"ValueError: Cannot read function 'unread': its code names the file '{MADE_UP}', and no file of that name "
    "exists, nor does the line cache hold text under that name. The namespace the function was made in does not "
    "name that file as its __file__, so the function was not defined by importing or running it: it was made from "
    f"text compiled under that name, as exec does. {EXEC_REMEDY}\n"
    f"In function 'unread' ({MADE_UP}), line 1: the function is defined here\n"
    f"{DOCS_NOTE}\n")
HALF_BRACKETED_REFUSED = (
    "ValueError: Cannot extract source code for function 'half_bracketed'. Function appears to be dynamically "
    "created (filename: <made up). To support exec'd functions, populate linecache before calling exec:\n"
    "  import linecache\n"
    "  linecache.cache[filename] = (len(source), None, source.splitlines(True), filename)\n"
    "  exec(compile(source, filename, 'exec'), namespace)\n"
    "In function 'half_bracketed', line 1: the function is defined here\n"
    f"{DOCS_NOTE}\n")
CACHED_TEXT = ("Instructions for function 'cached_text$Int':\n\n"
               "Block 'entry':\n"
               "  [0] LOAD_CONST => temp[1] = 3 (SSA: Int)\n"
               "  [1] ADD => temp[2] = temp[0] + temp[1] (SSA: Int)\n"
               "  [2] RETURN => return temp[2]\n")
STEP = ("Instructions for function 'step$Int':\n\n"
        "Block 'entry':\n"
        "  [0] LOAD_CONST => temp[1] = 2 (SSA: Int)\n"
        "  [1] MULT => temp[2] = temp[1] * temp[0] (SSA: Int)\n"
        "  [2] RETURN => return temp[2]\n")

# The function compiled, then its status, listings and refusal.
FUNCTIONS = {
    "unread": (1, "", UNREAD_REFUSED),
    "half_bracketed": (1, "", HALF_BRACKETED_REFUSED),
    "cached_text": (0, printed(CACHED_TEXT), ""),
}


@pytest.mark.parametrize("compile_in", [by_program, by_command_line], ids=["program", "command-line"])
@pytest.mark.parametrize("name", list(FUNCTIONS))
def test_a_function_made_under_a_made_up_file_name_is_read_from_its_own_text_or_refused_with_the_reason(
        line_cache, compile_in, name, monkeypatch):
    assert compile_in(name, monkeypatch) == FUNCTIONS[name]


def test_a_run_of_the_model_compiles_what_has_its_own_text_and_refuses_the_rest_with_the_reason():
    result = run_cli(str(MODEL))
    # Each request's listings as they come, the later after a blank line.
    assert (result.returncode, result.stdout) == (1, printed(CACHED_TEXT) + "\n\n" + printed(STEP))
    assert result.stderr == UNREAD_REFUSED + "\n" + HALF_BRACKETED_REFUSED + f"{summary(MODEL, 2, 2, 0)}\n"


@pytest.mark.parametrize("lazy_entry", [False, True], ids=["no-entry", "lazy-entry-of-the-model"])
def test_the_model_text_is_never_read_nor_cached_under_the_made_up_name(line_cache, lazy_entry, monkeypatch):
    model = load_model(monkeypatch)
    if lazy_entry:
        # What a traceback or a warning through the function leaves when its
        # globals hold the model's loader: an entry that would read the model.
        linecache.lazycache(MADE_UP, vars(model))
    before = line_cache.get(MADE_UP)
    with pytest.raises(ValueError) as info:
        Program().compile(model.unread)
    assert f"ValueError: {info.value}\n" + "".join(f"{note}\n" for note in info.value.__notes__) == UNREAD_REFUSED
    assert isinstance(info.value.__context__, FileNotFoundError)
    assert line_cache.get(MADE_UP) is before


def test_the_model_text_that_the_line_cache_holds_under_the_made_up_name_is_not_taken_for_the_function(
        line_cache, monkeypatch):
    model = load_model(monkeypatch)
    # What a traceback through the function leaves when its globals hold the
    # model's loader: the model's text, cached under the made-up name.
    linecache.lazycache(MADE_UP, vars(model))
    assert linecache.getline(MADE_UP, 1) == MODEL.read_text().splitlines(True)[0]
    with pytest.raises(ValueError) as info:
        Program().compile(model.unread)
    assert str(info.value) == (
        f"Cannot read function 'unread': the line cache holds text under '{MADE_UP}', which names no file, and line 1 "
        "of that text, where the function's code begins, is not its definition (the text there is no function "
        f"definition): the text held under that name is not the text the function was made from. {EXEC_REMEDY}")
    assert info.value.__notes__[0] == (f"In function 'unread' ({MADE_UP}), line 1: the function is defined here\n"
                                       f"  Line 1: {MODEL.read_text().splitlines()[0]}")
