"""A model whose module is not in the host's module table (loaded from its
path without entering it, or run with runpy) compiles with its own module's
names, the built-ins with them, as the same model imported does; functions
of two such models that share a module name are still told apart, and
named by their files. A function of code made by exec from text that names
no file is placed by its module's name, which texts show as they show a
function's name."""

import importlib.util
import linecache
import runpy
import types
import sys
from pathlib import Path

import pytest

from kestrix.program import Program

from .harness import message

MODELS = Path(__file__).parent / "outside_table"


def loaded_from_path(name):
    module_spec = importlib.util.spec_from_file_location(f"kx_outside_{name}", MODELS / f"{name}.py")
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    assert module_spec.name not in sys.modules
    return vars(module)


def run_from_path(name):
    return runpy.run_path(str(MODELS / f"{name}.py"))


@pytest.fixture
def imported():
    """The same model imported, in the module table."""
    module_spec = importlib.util.spec_from_file_location("kx_inside_shop_model", MODELS / "shop_model.py")
    module = importlib.util.module_from_spec(module_spec)
    sys.modules[module_spec.name] = module
    try:
        module_spec.loader.exec_module(module)
        yield vars(module)
    finally:
        del sys.modules[module_spec.name]


def listings(model):
    prog = Program()
    assert prog.compile(model["total"], model["opened"]) == ["total$Shop", "opened$Int"]
    return {name: prog.format_function_instructions(name) for name in prog.compiled_functions()}


@pytest.mark.parametrize("load", [loaded_from_path, run_from_path], ids=["path-without-table", "runpy"])
def test_a_model_outside_the_module_table_compiles_as_it_does_imported(load, imported):
    outside = listings(load("shop_model"))
    assert list(outside) == ["total$Shop", "opened$Int", "doubled$Int"]
    assert outside == listings(imported)
    # The built-ins, the constant and the callee resolve in the model's own names.
    assert "KX!sum_li" in outside["total$Shop"] and "LEN" in outside["total$Shop"]
    assert "LOAD_CONST => temp[6] = 3" in outside["total$Shop"]


@pytest.mark.parametrize("load", [loaded_from_path, run_from_path], ids=["path-without-table", "runpy"])
def test_functions_of_two_models_outside_the_table_are_told_apart_by_their_files(load):
    shop, other = load("shop_model"), load("other_model")
    if load is run_from_path:
        assert shop["doubled"].__module__ == other["doubled"].__module__ == "<run_path>"
    prog = Program()
    prog.compile(shop["total"])
    with pytest.raises(ValueError) as info:
        prog.compile(other["uses_doubled"])
    # Each function is placed by its file: the module's name tells neither apart.
    assert message(info.value) == (
        f"'doubled' here is the function defined in '{MODELS / 'other_model.py'}' (line 4), but this program "
        f"already holds a function of that name defined in '{MODELS / 'shop_model.py'}' (line 26): the functions "
        "of one program share one namespace. Please rename one of the functions.")


@pytest.mark.parametrize("load", [loaded_from_path, run_from_path], ids=["path-without-table", "runpy"])
def test_two_entries_of_models_outside_the_table_under_one_name_are_placed_by_their_files(load):
    shop, other = load("shop_model"), load("other_model")
    prog = Program()
    with pytest.raises(ValueError) as info:
        prog.compile(shop["doubled"], other["doubled"])
    assert str(info.value) == (
        "Morvel does not support using multiple functions with the same name and parameter types. Function "
        f"'doubled$Int' is defined in both '{MODELS / 'shop_model.py'}' (line 26) and "
        f"'{MODELS / 'other_model.py'}' (line 4). Please rename one of the functions or avoid using them in the "
        "same program.")


def test_a_function_of_a_module_in_the_table_is_placed_by_its_module(imported):
    other = run_from_path("other_model")
    prog = Program()
    prog.compile(imported["total"])
    with pytest.raises(ValueError) as info:
        prog.compile(other["uses_doubled"])
    assert message(info.value).startswith(
        f"'doubled' here is the function defined in '{MODELS / 'other_model.py'}' (line 4), but this program "
        "already holds a function of that name defined in 'kx_inside_shop_model' (line 26)")


EXEC_MODULE = "kx_made_by_exec"
# A module name with a lone surrogate, which has no UTF-8 form, and the
# escape that texts show it by.
SURROGATE_MODULE = "kx_made\udcffby_exec"
SURROGATE_SHOWN = "kx_made\\udcffby_exec"


class NoText:
    """A module's __name__ that is no str and cannot become one: its str()
    raises, and keeps what it raised."""

    def __init__(self):
        self.raised = []

    def __str__(self):
        self.raised.append(RuntimeError("no text for this name"))
        raise self.raised[-1]

    __repr__ = __str__


def made_by_exec(filename, module_name, in_table, text="made_by_exec.py"):
    """The functions of the model file `text` made into code by exec under
    `filename`, registered in the line cache, in a namespace whose __name__ is
    `module_name` (none when None; any object) that the module table holds or
    not."""
    source = (MODELS / text).read_text()
    linecache.cache[filename] = (len(source), None, source.splitlines(True), filename)
    module = types.ModuleType("kx_unnamed")
    if module_name is None:
        del module.__name__
    else:
        module.__name__ = module_name
    if in_table:
        sys.modules[module_name] = module
    exec(compile(source, filename, "exec"), vars(module))
    return vars(module)


@pytest.mark.parametrize("filename, module_name, in_table, entry, place", [
    ("<kx-made-up>", EXEC_MODULE, False, "helper", EXEC_MODULE),
    ("<string>", EXEC_MODULE, False, "helper", EXEC_MODULE),
    ("<kx-made-up>", EXEC_MODULE, True, "helper", EXEC_MODULE),
    ("<kx-made-up>", EXEC_MODULE, False, "caller", EXEC_MODULE),
    # A name that reads as a file is the place, as a module file is.
    ("kx_made_up.py", EXEC_MODULE, False, "helper", "kx_made_up.py"),
    # Without a module name there is nothing to name.
    ("<kx-made-up>", None, False, "helper", "<unknown>"),
    # A name with a lone surrogate is shown as a function's name is, with its escape.
    ("<kx-made-up>", SURROGATE_MODULE, False, "helper", SURROGATE_SHOWN),
    ("<kx-made-up>", SURROGATE_MODULE, False, "caller", SURROGATE_SHOWN),
    # A __name__ that is no str is shown as its str().
    ("<kx-made-up>", 42, False, "helper", "42"),
], ids=["own-name", "string", "own-name-in-table", "callee", "file-like-name", "no-module-name", "surrogate",
        "surrogate-callee", "int-name"])
def test_a_function_of_code_made_by_exec_is_placed_by_its_module(filename, module_name, in_table, entry, place):
    try:
        model = made_by_exec(filename, module_name, in_table)
        with pytest.raises(ValueError) as info:
            Program().compile(model[entry])
    finally:
        linecache.cache.pop(filename, None)
        if in_table:
            del sys.modules[module_name]
    assert str(info.value) == (
        f"In function 'helper$Int' ({place}), line 2: Variable 'undefined_name' is used before being defined. "
        "Variable must be defined before use.\n"
        "  Line 1: def helper(x: int) -> int:\n"
        "  Line 2:     return x + undefined_name  # noqa: F821")


def test_what_the_str_of_a_module_name_raises_leaves_as_itself():
    # The refusal would show the module's name: what the model's code raises
    # for it is no answer "no name".
    name = NoText()
    try:
        model = made_by_exec("<kx-made-up>", name, False)
        with pytest.raises(RuntimeError) as info:
            Program().compile(model["helper"])
        assert name.raised and info.value is name.raised[-1]
    finally:
        linecache.cache.pop("<kx-made-up>", None)
        name.raised.clear()


@pytest.mark.parametrize("entries, compiled", [
    (["scaled"], ["scaled$Int"]),
    (["caller"], ["caller$Int", "scaled$Int"]),
    (["scaled", "caller"], ["caller$Int", "scaled$Int"]),
])
def test_a_module_name_that_no_message_shows_is_not_read(entries, compiled):
    # Functions of code made by exec in a namespace whose __name__'s str()
    # raises compile: the name is read only where a refusal shows it.
    name = NoText()
    try:
        model = made_by_exec("<kx-made-up>", name, False, text="compiles_by_exec.py")
        prog = Program()
        for entry in entries:
            prog.compile(model[entry])
        assert sorted(prog.compiled_functions()) == compiled
        assert name.raised == []
    finally:
        linecache.cache.pop("<kx-made-up>", None)
        name.raised.clear()


@pytest.fixture
def made_with_surrogate_names():
    """shop_model's and other_model's texts made into code by exec in
    namespaces whose names hold a lone surrogate: shop_model's under a name
    that reads as a file, in the module table; other_model's under a name of
    its own, outside it."""
    names = {"shop_model.py": ("kx_shop_copy.py", "kx_shop\udcffcopy", True),
             "other_model.py": ("<kx-other-copy>", "kx_other\udcffcopy", False)}
    try:
        yield {text: made_by_exec(filename, module_name, in_table, text)
               for text, (filename, module_name, in_table) in names.items()}
    finally:
        for filename, module_name, in_table in names.values():
            linecache.cache.pop(filename, None)
            if in_table:
                sys.modules.pop(module_name, None)


def test_a_model_whose_module_name_holds_a_lone_surrogate_compiles(made_with_surrogate_names):
    shop = made_with_surrogate_names["shop_model.py"]
    # Its dataclass and enum are read by their modules' names.
    assert Program().compile(shop["total"], shop["opened"]) == ["total$Shop", "opened$Int"]


@pytest.mark.parametrize("requests, expected", [
    ([("imported", "total"), ("other_model.py", "uses_doubled")],
     "In function 'uses_doubled$Int' (kx_other\\udcffcopy), line 2: 'doubled' here is the function defined in "
     "'kx_other\\udcffcopy' (line 4), but this program already holds a function of that name defined in "
     "'kx_inside_shop_model' (line 26): the functions of one program share one namespace. Please rename one of "
     "the functions.\n"
     "  Line 1: def uses_doubled(n: int) -> int:\n"
     "  Line 2:     return doubled(n)"),
    # The table holds shop_model's copy under its own name, not under the
    # escape: it is named by its module, not by its file.
    ([("imported", "doubled", "shop_model.py", "doubled")],
     "Morvel does not support using multiple functions with the same name and parameter types. Function "
     "'doubled$Int' is defined in both 'kx_inside_shop_model' (line 26) and 'kx_shop\\udcffcopy' (line 26). "
     "Please rename one of the functions or avoid using them in the same program."),
    ([("shop_model.py", "opened"), ("imported", "opened")],
     "Morvel does not support using multiple dataclasses with the same name. Dataclass 'Shop' is defined in both "
     "'kx_shop\\udcffcopy' and 'kx_inside_shop_model'. Please rename one of the dataclasses or avoid using them "
     "in the same set of functions."),
], ids=["callee", "entries", "dataclasses"])
def test_clashes_name_a_module_whose_name_holds_a_lone_surrogate_by_its_escape(made_with_surrogate_names, imported,
                                                                              requests, expected):
    models = dict(made_with_surrogate_names, imported=imported)
    prog = Program()
    *earlier, last = [[models[text][name] for text, name in zip(request[::2], request[1::2])]
                      for request in requests]
    for functions in earlier:
        prog.compile(*functions)
    with pytest.raises(ValueError) as info:
        prog.compile(*last)
    assert str(info.value) == expected


def test_a_library_call_in_a_module_whose_name_holds_a_lone_surrogate_is_refused_with_its_note():
    # The calling function's module is read to tell a library of another package.
    try:
        model = made_by_exec("<kx-library>", SURROGATE_MODULE, False, "library_call.py")
        with pytest.raises(ValueError) as info:
            Program().compile(model["pid_plus"])
    finally:
        linecache.cache.pop("<kx-library>", None)
    assert str(info.value).startswith(
        f"In function 'pid_plus$Int' ({SURROGATE_SHOWN}), line 2: Cannot resolve 'os.getpid'. Not found as:\n")
    assert info.value.__notes__[:-1] == ["'os.getpid' is a library function, and library functions are not compiled."]
