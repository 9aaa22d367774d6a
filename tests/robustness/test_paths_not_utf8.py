"""A model whose path holds a byte that is no UTF-8 (a folder named b"d\\xff"
on Linux, which Python holds as the str 'd\\udcff'), and functions made by exec
under file names that hold a lone surrogate, compile as any other, through a
Program and through the command line: the file is read by the name Python
holds, and texts show the name with each lone surrogate written as its escape.
A library function read through such a path is library code all the same, and
so is the library the user's site folder holds when the name of the user's
home folder holds such a byte. Every entry point that lays out an error with a
file name given to it shows such a name the same way."""

import ast
import colorsys
import importlib.util
import os
import shutil
import sys
from pathlib import Path

import pytest

from context.registries import INT, make_context
from kestrix.interpreter import error_helpers
from kestrix.interpreter.argument_binder import ParamSpec, bind_arguments
from kestrix.interpreter.expression_compiler import compile_expression
from kestrix.interpreter.expressions import binary_ops, call_math_builtins, call_numpy_builtins, calls, names
from kestrix.interpreter.statements.statement_compiler import validate_can_interpret_as_bool
from kestrix.program import Program

from .cli_run import DOCS_NOTE, ENV, MODELS, run_cli, summary

MODEL = MODELS / "path_not_utf8" / "placed_by_file.py"


def folder_named(parent, name):
    """The folder `name` (bytes) made in `parent`, named by the str Python holds for it."""
    folder = Path(parent) / os.fsdecode(name)
    try:
        folder.mkdir()
    except (OSError, UnicodeError):
        pytest.skip("this file system takes no file name that is no UTF-8")
    return folder


@pytest.fixture
def folder(tmp_path):
    """The model copied into a folder named b"d\\xff", beside its link to colorsys."""
    folder = folder_named(tmp_path, b"d\xff")
    shutil.copy(MODEL, folder / MODEL.name)
    (folder / "linked_library.py").symlink_to(colorsys.__file__)
    return folder


def file_shown(folder):
    """The model's path as texts show it: the folder's byte 0xff, which Python
    holds as the lone surrogate U+DCFF, as its escape."""
    return f"{folder.parent}/d\\udcff/{MODEL.name}"


# -- what each function gives, by a Program and by the command line -----------

def printed(*listings):
    """The listings as the command line prints them with function names."""
    return "\n\n".join(listings) + "\n"


def by_program(folder, name, monkeypatch):
    """Compiles the function `name` of the model imported from `folder` in a
    Program, and gives what the command line gives for it: the status, the
    listings, and the refusal's type, text and notes a line each."""
    monkeypatch.syspath_prepend(str(folder))  # where the model imports its linked library from
    module_spec = importlib.util.spec_from_file_location("kx_placed_by_file", folder / MODEL.name)
    module = importlib.util.module_from_spec(module_spec)
    monkeypatch.setitem(sys.modules, module_spec.name, module)
    module_spec.loader.exec_module(module)
    program = Program()
    try:
        program.compile(getattr(module, name))
    except ValueError as exc:
        return 1, "", "".join(f"{line}\n" for line in [f"ValueError: {exc}", *exc.__notes__])
    return 0, printed(*map(program.format_function_instructions, program.compiled_functions())), ""


def by_command_line(folder, name, monkeypatch):
    result = run_cli(str(folder / MODEL.name), name)
    return result.returncode, result.stdout, result.stderr


STEP = ("Instructions for function 'step$Int':\n\n"
        "Block 'entry':\n"
        "  [0] NEW_UNINIT => temp[1] = new_uninit Box() (SSA: Object(Box))\n"
        "  [1] CALL => Box.__init__$Int(temp[1], temp[0])\n"
        "  [2] CALL => temp[2] = Box.doubled(temp[1]) (SSA: Int)\n"
        "  [3] LOAD_CONST => temp[3] = 1 (SSA: Int)\n"
        "  [4] ADD => temp[4] = temp[2] + temp[3] (SSA: Int)\n"
        "  [5] RETURN => return temp[4]\n")
INIT = ("Instructions for function 'Box.__init__$Int':\n\n"
        "Block 'entry':\n"
        "  [0] LOAD_CONST => temp[2] = 1 (SSA: Int)\n"
        "  [1] ADD => temp[3] = temp[1] + temp[2] (SSA: Int)\n"
        "  [2] STORE_FIELD => temp[0].n = temp[3] (Int)\n"
        "  [3] RETURN => return\n")
DOUBLED = ("Instructions for function 'Box.doubled':\n\n"
           "Block 'entry':\n"
           "  [0] LOAD_FIELD => temp[1] = temp[0].n (SSA: Int)\n"
           "  [1] LOAD_CONST => temp[2] = 2 (SSA: Int)\n"
           "  [2] MULT => temp[3] = temp[1] * temp[2] (SSA: Int)\n"
           "  [3] RETURN => return temp[3]\n")
MADE = ("Instructions for function 'made$Int':\n\n"
        "Block 'entry':\n"
        "  [0] LOAD_CONST => temp[1] = 3 (SSA: Int)\n"
        "  [1] MULT => temp[2] = temp[0] * temp[1] (SSA: Int)\n"
        "  [2] RETURN => return temp[2]\n")


def bad_refused(file):
    return (f"ValueError: In function 'bad$Int' ({file}), line 2: Variable 'undefined_name' is used before being "
            "defined. Variable must be defined before use.\n"
            "  Line 1: def bad(x: int) -> int:\n"
            "  Line 2:     return x + undefined_name\n"
            f"{DOCS_NOTE}\n")


def takes_set_refused(file):
    return ("ValueError: Function 'takes_set' parameter 'x' uses type 'set' which is not a dataclass or supported "
            "primitive type. All custom types must be dataclasses.\n"
            f"In function 'takes_set' ({file}), line 50: the function is defined here\n"
            "  Line 50: def takes_set(x: set) -> int:\n"
            f"{DOCS_NOTE}\n")


def crate_refused(file):
    return ("ValueError: Unsupported parameter type: <class 'set'>\n"
            f"In class 'Crate' ({file}), line 34: the class is defined here\n"
            "  Line 34: class Crate:\n"
            f"{DOCS_NOTE}\n")


def tone_refused(file):
    return (f"ValueError: In function 'tone$Float' ({file}), line 2: Cannot call 'linked_library.rgb_to_yiq': it is "
            "the function 'rgb_to_yiq' of the library module 'linked_library', and library functions are not compiled "
            "(only the model's own functions and the built-ins are). Write what it computes as a function of the "
            "model.\n"
            "  Line 1: def tone(x: float) -> float:\n"
            "  Line 2:     return linked_library.rgb_to_yiq(x, x, x)[0]\n"
            f"{DOCS_NOTE}\n")


UNREAD_REFUSED = (
    "ValueError: Cannot extract source code for function 'unread'. Function appears to be dynamically created "
    "(filename: <unread\\udcffby exec>). To support exec'd functions, populate linecache before calling exec:\n"
    "  import linecache\n"
    "  linecache.cache[filename] = (len(source), None, source.splitlines(True), filename)\n"
    "  exec(compile(source, filename, 'exec'), namespace)\n"
    "In function 'unread', line 1: the function is defined here\n"
    f"{DOCS_NOTE}\n")


# The function compiled, then its status, listings and refusal, given the file as texts show it.
FUNCTIONS = {
    "step": (0, printed(STEP, INIT, DOUBLED), lambda file: ""),
    "bad": (1, "", bad_refused),
    "calls_bad": (1, "", bad_refused),
    "takes_set": (1, "", takes_set_refused),
    "packs": (1, "", crate_refused),
    "tone": (1, "", tone_refused),
    "made": (0, printed(MADE), lambda file: ""),
    "unread": (1, "", lambda file: UNREAD_REFUSED),
}


@pytest.mark.parametrize("compile_in", [by_program, by_command_line], ids=["program", "command-line"])
@pytest.mark.parametrize("name", list(FUNCTIONS))
def test_a_function_of_a_model_whose_path_is_no_utf8_compiles_or_is_refused_naming_its_file_by_the_escape(
        folder, compile_in, name, monkeypatch):
    status, listings, refusal = FUNCTIONS[name]
    assert compile_in(folder, name, monkeypatch) == (status, listings, refusal(file_shown(folder)))


# -- a run of the whole model ----------------------------------------------------

def whole_run(file, model):
    return (bad_refused(file) + "Not compiled because of this refusal: calls_bad\n\n"
            + takes_set_refused(file) + "\n"
            + crate_refused(file) + "Not compiled because of this refusal: packs\n\n"
            + tone_refused(file) + "\n"
            + UNREAD_REFUSED
            + f"{summary(model, 2, 4, 2)}\n")


@pytest.mark.parametrize("home_name", [None, b"h\xff"], ids=["home-as-it-is", "home-not-utf8"])
def test_a_run_of_a_model_whose_path_is_no_utf8_names_its_file_by_the_escape_in_every_text(folder, home_name):
    # With a home folder whose name is no UTF-8, the user's site folder, where
    # installed packages may lie, is such a path: library code is told by it too.
    env = ENV if home_name is None else dict(ENV, HOME=str(folder_named(folder.parent, home_name)))
    result = run_cli(str(folder / MODEL.name), env=env)
    # Each request's listings as they come, the later after a blank line.
    assert (result.returncode, result.stdout) == (1, printed(STEP, INIT, DOUBLED) + "\n\n" + printed(MADE))
    # The model's path as given, in the counts line, is written with the same escape.
    assert result.stderr == whole_run(file_shown(folder), file_shown(folder))


# -- the entry points that lay out an error with a file name given to them ------

FILE = "/home/d\udcff/model.py"  # a path with the byte 0xff, as Python holds it
LINES = ["def f(x: int) -> int:\n", "    return g(x, y)\n"]


def at_line_2(text):
    """The expression `text` placed on the second of LINES."""
    node = ast.parse(text, mode="eval").body
    for part in ast.walk(node):
        part.lineno, part.col_offset = 2, 11
    return node


def context(filename=None):
    ctx = make_context({"x": INT}, source_lines=LINES, filename=filename)
    ctx.start_block("entry")
    return ctx


def note_added():
    exc = ValueError("bad")
    error_helpers.attach_location_note(exc, "f", LINES, at_line_2("g(x, y)"), FILE)
    return exc.__notes__[0]


def compiled_in_context():
    ctx = context(FILE)
    return compile_expression(at_line_2("x + y"), ctx)


def call_compiled():
    ctx = context()
    return calls.compile_call(at_line_2("g(x)"), lambda node: compile_expression(node, ctx), None, None, None, None,
                              "f", LINES, FILE, None, ctx)


def arguments_bound():
    ctx = context()
    node = at_line_2("g(x, y)")
    return bind_arguments([ParamSpec("p", INT)], list(node.args), {}, lambda arg: compile_expression(arg, ctx), ctx,
                          "f", LINES, FILE, node)


def len_compiled():
    ctx = context()
    return call_math_builtins.compile_len_call(at_line_2("len(x)"), lambda arg: compile_expression(arg, ctx),
                                               ctx.get_temp, None, ctx.temp_types, None, "f", LINES, FILE, ctx)


# Each entry point, and the message it lays out at line 2 of LINES in FILE.
ENTRY_POINTS = {
    "format_error_with_context": (
        lambda: error_helpers.format_error_with_context("f", LINES, at_line_2("g(x, y)"), "bad", FILE), "bad"),
    "attach_location_note": (note_added, "error raised while compiling this statement"),
    "format_type_mismatch_error": (
        lambda: error_helpers.format_type_mismatch_error("f", LINES, at_line_2("y"), "y", "Int", "Float", FILE),
        "Type mismatch: cannot assign Float to variable 'y' (expected Int)"),
    "format_field_type_error": (
        lambda: error_helpers.format_field_type_error("f", LINES, at_line_2("y"), "n", "Int", "Float", FILE),
        "Cannot assign Float to field 'n' (expected Int)"),
    "format_uninitialized_error": (
        lambda: error_helpers.format_uninitialized_error("f", LINES, at_line_2("y"), "y", FILE),
        "Variable 'y' is used before being defined. Variable must be defined before use."),
    "format_parameter_redeclaration_error": (
        lambda: error_helpers.format_parameter_redeclaration_error("f", LINES, at_line_2("x"), "x", FILE),
        "Cannot redeclare function parameter 'x' with a type annotation. Parameter 'x' is already declared in the "
        "function signature. If you want to reassign the parameter, use: x = value (without the type annotation)."),
    "binary_ops._resolve_binop_descriptor": (
        lambda: binary_ops._resolve_binop_descriptor(ast.BitAnd(), at_line_2("x & y"), "f", LINES, FILE),
        "Unsupported binary operation: BitAnd"),
    "call_numpy_builtins._extract_dtype_name": (
        lambda: call_numpy_builtins._extract_dtype_name(at_line_2("np.int32"), "f", LINES, FILE, "numpy.zeros"),
        "Unsupported dtype 'np.int32' for 'numpy.zeros'. Supported dtypes: bool_, float32, float64, int64"),
    "validate_can_interpret_as_bool": (
        lambda: validate_can_interpret_as_bool(99, {}, at_line_2("y"), "f", LINES, FILE), "Cannot determine type"),
    "names.compile_name": (
        lambda: names.compile_name(at_line_2("y"), None, None, "f", LINES, FILE),
        "Variable 'y' is used before being defined. Variable must be defined before use."),
    "ControlFlowContext": (
        compiled_in_context, "Variable 'y' is used before being defined. Variable must be defined before use."),
    "calls.compile_call": (call_compiled, "Unknown function 'g'"),
    "bind_arguments": (arguments_bound, "Too many positional arguments: expected at most 1, got 2."),
    "call_math_builtins.compile_len_call": (len_compiled, "len() requires a list or ndarray argument, got Int"),
}


@pytest.mark.parametrize("name", list(ENTRY_POINTS))
def test_an_entry_point_given_a_file_name_that_holds_a_lone_surrogate_shows_it_by_the_escape(name):
    lay_out, message = ENTRY_POINTS[name]
    try:
        text = lay_out()
    except ValueError as exc:
        text = str(exc)
    assert text == (f"In function 'f' (/home/d\\udcff/model.py), line 2: {message}\n"
                    "  Line 1: def f(x: int) -> int:\n"
                    "  Line 2:     return g(x, y)")
