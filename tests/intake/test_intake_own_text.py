"""The text read for a function is its own: the file its code names
(co_filename), the text the line cache holds under exactly that name, or the
text its module's loader gives when the module was loaded from that very file
(a zip archive). For a file name that names no file, the host's source lookup
falls back on the loader of the function's module, whatever file that module
came from; intake never lets it, whatever module the namespace the function
was made in is named after."""

import importlib.abc
import importlib.machinery
import importlib.util
import linecache
import sys
import zipfile

import pytest

from intake_models import made_by_exec, sources
from kestrix.interpreter.ast_extraction import extract_function_ast, extract_function_source_and_ast
from kestrix.program import Program
from own_text_notes import LOADER_REMEDY, NOT_RUN, exec_remedy

SOURCE = "def made(x: int) -> int:\n    return x + 1\n"
EXEC_REMEDY = exec_remedy("made")
# No file of the name was ever there: nothing was deleted or moved.
MISSING = ("Cannot read function 'made': its code names the file '{}', and no file of that name exists, nor does the "
           f"line cache hold text under that name. {NOT_RUN}: it was made from text compiled under that name, as exec "
           f"does. {EXEC_REMEDY}")
NOT_IN_FILE = ("Cannot extract source code for function 'made'. Functions must be defined in source files, "
               "not dynamically.")


@pytest.fixture
def line_cache(monkeypatch):
    """The host's line cache for the test's duration only."""
    monkeypatch.setattr(linecache, "cache", dict(linecache.cache))
    return linecache.cache


def made_in(module_name, filename):
    namespace = {"__name__": module_name}
    exec(compile(SOURCE, filename, "exec"), namespace)  # noqa: S102
    return namespace["made"]


# A model module of the module table (loaded from its own file, by a loader
# that reads it), a library module of the table, and a name of no module.
MODULE_NAMES = [sources.__name__, "json", "kx_no_such_module"]


@pytest.mark.parametrize("module_name", MODULE_NAMES)
def test_a_function_whose_file_name_names_no_file_is_refused_whatever_its_module(line_cache, module_name, refused):
    made = made_in(module_name, "/nonexistent/made_up.py")
    exc = refused(made)
    assert str(exc) == MISSING.format("/nonexistent/made_up.py")
    assert exc.__notes__[0] == "In function 'made' (/nonexistent/made_up.py), line 1: the function is defined here"
    assert isinstance(exc.__context__, FileNotFoundError)
    with pytest.raises(ValueError) as info:
        extract_function_ast(made)
    assert str(info.value) == NOT_IN_FILE and isinstance(info.value.__context__, FileNotFoundError)
    assert "/nonexistent/made_up.py" not in line_cache


@pytest.mark.parametrize("on_disk", [False, True], ids=["no-file", "file-in-working-folder"])
def test_a_relative_file_name_is_the_file_of_that_name_in_the_working_folder(line_cache, on_disk, tmp_path,
                                                                              monkeypatch):
    monkeypatch.chdir(tmp_path)
    if on_disk:
        (tmp_path / "made_up.py").write_text(SOURCE)
    made = made_in(sources.__name__, "made_up.py")
    if on_disk:
        assert Program().compile(made) == ["made$Int"]
    else:
        with pytest.raises(ValueError) as info:
            Program().compile(made)
        assert str(info.value) == MISSING.format("made_up.py")


OTHER_TEXT = ("Cannot read function 'made': the text at line 1 of '{path}', where its code begins, is not its "
              f"definition ({{difference}}). {NOT_RUN}: it was made from other text compiled under the file's name, as exec "
              f"does. {EXEC_REMEDY}")


def made_in_another_file(path, monkeypatch):
    """A function made in a namespace named after a model module of the
    module table, from text compiled under the name of another file."""
    return made_in(sources.__name__, str(path))


def made_in_its_modules_file(path, monkeypatch):
    """A function made in a namespace named after the module imported from
    the file `path`, from text compiled under that file's name."""
    module_spec = importlib.util.spec_from_file_location("kx_own_text_model", path)
    module = importlib.util.module_from_spec(module_spec)
    monkeypatch.setitem(sys.modules, module_spec.name, module)
    module_spec.loader.exec_module(module)
    return made_in(module.__name__, module.__file__)


@pytest.mark.parametrize("make", [made_in_another_file, made_in_its_modules_file],
                         ids=["another-file", "its-modules-file"])
@pytest.mark.parametrize("text, difference", [
    (SOURCE, None),
    ("def other(x: int) -> int:\n    return x\n", "the text there defines 'other'"),
    ("class Made:\n    values = 1\n", "the text there is no function definition"),
    ("import os\nimport sys\n\n\ndef other(x: int) -> int:\n    return x\n",
     "the text there is no function definition"),
    ("import os\n", "the text there is no function definition"),
    ("def other(x: int) -> int: return x\n", "the text there defines 'other'"),
], ids=["holds-the-function", "holds-another-function", "holds-a-class", "holds-statements", "holds-one-statement",
        "holds-another-one-line-function"])
def test_a_file_that_exists_is_read_as_the_functions_own_and_its_text_must_be_the_function(
        line_cache, make, text, difference, tmp_path, monkeypatch):
    path = tmp_path / "other_file.py"
    path.write_text(text)
    made = make(path, monkeypatch)
    if difference is None:
        _, lines, filename = extract_function_source_and_ast(made)
        assert (lines, filename) == (SOURCE.splitlines(), str(path))
        assert Program().compile(made) == ["made$Int"]
    else:
        with pytest.raises(ValueError) as info:
            Program().compile(made)
        assert str(info.value) == OTHER_TEXT.format(path=path, difference=difference)
        assert info.value.__notes__[0] == (f"In function 'made' ({path}), line 1: the function is defined here\n"
                                           f"  Line 1: {text.splitlines()[0]}")
        # The remedy works: the same text compiled under a name of its own.
        namespace = {"__name__": made.__module__}
        linecache.cache["<made>"] = (len(SOURCE), None, SOURCE.splitlines(True), "<made>")
        exec(compile(SOURCE, "<made>", "exec"), namespace)  # noqa: S102
        assert Program().compile(namespace["made"]) == ["made$Int"]


def test_a_function_of_a_module_imported_from_a_zip_archive_is_read_by_its_loader(line_cache, tmp_path,
                                                                                   monkeypatch):
    archive = tmp_path / "zipped_models.zip"
    with zipfile.ZipFile(archive, "w") as zipped:
        zipped.writestr("kx_zipped_model.py", "\n" + SOURCE)
    monkeypatch.syspath_prepend(str(archive))
    module = importlib.import_module("kx_zipped_model")
    try:
        # No file of the function's name exists: the text is the archive's.
        assert module.made.__code__.co_filename == module.__file__ == str(archive / "kx_zipped_model.py")
        assert extract_function_source_and_ast(module.made)[1] == SOURCE.splitlines()
        assert Program().compile(module.made) == ["made$Int"]
    finally:
        del sys.modules[module.__name__]


class VirtualLoader(importlib.abc.SourceLoader):
    """A loader of generated code, as code generators and plugin systems
    write them: its file name names no file, and it gives the text itself."""

    def __init__(self, filename, text=SOURCE):
        self.filename, self.text = filename, text

    def get_filename(self, fullname):
        return self.filename

    def get_data(self, path):
        return self.text.encode()


class RaisingLoader(VirtualLoader):
    """A loader whose get_filename raises once the module is made."""

    made = False

    def get_filename(self, fullname):
        if self.made:
            raise ImportError(f"no file for {fullname}")
        return super().get_filename(fullname)


def executed(module_spec, monkeypatch):
    """The module of `module_spec` put in the module table and executed."""
    module = importlib.util.module_from_spec(module_spec)
    monkeypatch.setitem(sys.modules, module_spec.name, module)
    module_spec.loader.exec_module(module)
    return module


VIRTUAL = "/virtual/nowhere/vmod.py"


@pytest.mark.parametrize("make_spec", [
    lambda loader: importlib.util.spec_from_loader("kx_vmod", loader),
    lambda loader: importlib.util.spec_from_loader("kx_vmod", loader, origin="generated code"),
    lambda loader: importlib.machinery.ModuleSpec("kx_vmod", loader),
], ids=["file-location", "origin-of-its-own", "ModuleSpec-without-origin"])
def test_a_function_of_a_module_made_from_a_loader_is_read_through_that_loader(line_cache, make_spec, monkeypatch):
    module = executed(make_spec(VirtualLoader(VIRTUAL)), monkeypatch)
    assert module.made.__code__.co_filename == VIRTUAL
    _, lines, filename = extract_function_source_and_ast(module.made)
    assert (lines, filename) == (SOURCE.splitlines(), VIRTUAL)
    assert Program().compile(module.made) == ["made$Int"]


@pytest.mark.parametrize("loader", [VirtualLoader("/virtual/nowhere/other.py"), RaisingLoader(VIRTUAL)],
                         ids=["names-another-file", "get-filename-raises"])
def test_a_loader_that_does_not_name_the_functions_file_is_not_read(line_cache, loader, monkeypatch):
    # The function's code names the file its text was compiled under, which
    # neither exists nor is the file the module's loader names.
    module = executed(importlib.machinery.ModuleSpec("kx_vmod", loader), monkeypatch)
    loader.made = True
    namespace = {"__name__": module.__name__}
    exec(compile(SOURCE, VIRTUAL, "exec"), namespace)  # noqa: S102
    exc = pytest.raises(ValueError, Program().compile, namespace["made"]).value
    assert str(exc) == MISSING.format(VIRTUAL)
    assert VIRTUAL not in line_cache


LOADER_MISSING = ("Cannot read function 'made': its code names the file '/virtual/nowhere/vmod.py', and no file of "
                  "that name exists, nor does the line cache hold text under that name. The function was made by the "
                  "loader of module 'kx_vmod', which the module table (sys.modules) does not hold under that name, so "
                  "its text is not read through that loader. " + LOADER_REMEDY)


def follow_the_exec_remedy(module, monkeypatch):
    """The function made again as the exec remedy says: its text compiled
    under a name of its own in angle brackets, held by the line cache under
    that name, run in the module's namespace."""
    monkeypatch.setitem(vars(module), "made", module.made)
    linecache.cache["<made>"] = (len(SOURCE), None, SOURCE.splitlines(True), "<made>")
    exec(compile(SOURCE, "<made>", "exec"), vars(module))  # noqa: S102
    return module.made


def test_a_function_a_loader_made_whose_module_is_not_in_the_table_gets_the_loaders_remedy(line_cache,
                                                                                            monkeypatch):
    # The module's code was compiled under the file name the loader gives,
    # which names no file: the loader gives the text, and is not asked for it
    # while the module table does not hold the module.
    loader = VirtualLoader(VIRTUAL)
    module_spec = importlib.util.spec_from_loader("kx_vmod", loader)
    module = importlib.util.module_from_spec(module_spec)
    monkeypatch.delitem(sys.modules, "kx_vmod", raising=False)
    module_spec.loader.exec_module(module)
    assert module.__file__ == module.made.__code__.co_filename == VIRTUAL
    exc = pytest.raises(ValueError, Program().compile, module.made).value
    assert str(exc) == LOADER_MISSING
    # As the remedy says: the module in the table.
    monkeypatch.setitem(sys.modules, "kx_vmod", module)
    assert Program().compile(module.made) == ["made$Int"]


# The refusal of a function in the namespace of a module whose loader names
# another file or none: the loader's remedy and exec's, each with when it applies.
LOADER_OR_EXEC = ("Cannot read function 'made': its code names the file '{file}', and no file of that name exists, "
                  "nor does the line cache hold text under that name. The function was made in the namespace of "
                  "module 'kx_vmod', run by a loader {why}. Either that loader compiled the module's code under the "
                  "name the function's code names, or code made the function by exec in that namespace from text "
                  "compiled under that name: which of the two cannot be told, and each has its own remedy. If the "
                  f"loader compiled it: {LOADER_REMEDY} If exec made it: {EXEC_REMEDY}")
NAMES_OTHER = "whose get_filename names '{}' for it instead"
NAMES_NONE = "which names no file for it (it has no get_filename, or that raises)"
EXEC_INTO_GLOBALS = "exec(compile({!r}, '/nonexistent/made_up.py', 'exec'), globals())\n".format(SOURCE)


@pytest.mark.parametrize(("loader", "in_table", "made_by", "why"), [
    (VirtualLoader(VIRTUAL), True, "loader", NAMES_OTHER.format("/virtual/nowhere/other.py")),
    (RaisingLoader(VIRTUAL), True, "loader", NAMES_NONE),
    (VirtualLoader(VIRTUAL), False, "loader", NAMES_OTHER.format("/virtual/nowhere/other.py")),
    (VirtualLoader(VIRTUAL, text=EXEC_INTO_GLOBALS), True, "exec", NAMES_OTHER.format(VIRTUAL)),
    (RaisingLoader(VIRTUAL, text=EXEC_INTO_GLOBALS), True, "exec", NAMES_NONE),
], ids=["loader-names-another-file-now", "loader-get-filename-raises-now", "loader-not-in-the-table",
        "exec-in-globals", "exec-in-globals-of-a-loader-that-names-no-file"])
def test_a_function_of_a_loaders_module_whose_file_the_loader_does_not_name_gets_both_remedies(
        line_cache, monkeypatch, loader, in_table, made_by, why):
    # A function the module's loader compiled under the name it gave then,
    # which it gives no more, and a function the module's code made by exec
    # in its own namespace under a name of its own, look the same.
    module_spec = importlib.machinery.ModuleSpec("kx_vmod", loader)
    module = importlib.util.module_from_spec(module_spec)
    monkeypatch.setitem(sys.modules, "kx_vmod", module)
    module_spec.loader.exec_module(module)
    if not in_table:
        monkeypatch.delitem(sys.modules, "kx_vmod")
    monkeypatch.setattr(loader, "made", True, raising=False)
    if made_by == "loader":
        monkeypatch.setattr(loader, "filename", "/virtual/nowhere/other.py")
    file = VIRTUAL if made_by == "loader" else "/nonexistent/made_up.py"
    assert module.made.__code__.co_filename == file
    exc = pytest.raises(ValueError, Program().compile, module.made).value
    assert str(exc) == LOADER_OR_EXEC.format(file=file, why=why)
    if made_by == "loader":
        # As the loader's remedy says: the module in the table, its loader
        # naming the file its code was compiled under.
        monkeypatch.setitem(sys.modules, "kx_vmod", module)
        monkeypatch.setattr(loader, "filename", VIRTUAL)
        monkeypatch.setattr(loader, "made", False)
        assert Program().compile(module.made) == ["made$Int"]
    else:
        assert Program().compile(follow_the_exec_remedy(module, monkeypatch)) == ["made$Int"]


@pytest.mark.parametrize("in_table", [True, False], ids=["in-the-module-table", "not-in-the-module-table"])
def test_a_function_made_by_exec_in_the_namespace_of_a_module_imported_from_its_file_gets_execs_remedy(
        line_cache, monkeypatch, in_table):
    # Importlib's loader of source files compiles a module's code under the
    # file it names and no other: a function whose code names another file
    # was made by the module's exec into its own namespace.
    module = made_by_exec
    if not in_table:
        module_spec = importlib.util.spec_from_file_location("kx_made_by_exec", made_by_exec.__file__)
        module = importlib.util.module_from_spec(module_spec)
        monkeypatch.delitem(sys.modules, module_spec.name, raising=False)
        module_spec.loader.exec_module(module)
    assert type(module.__spec__.loader) is importlib.machinery.SourceFileLoader
    assert (sys.modules.get(module.__name__) is module) is in_table
    exc = pytest.raises(ValueError, Program().compile, module.made).value
    assert str(exc) == MISSING.format("/nonexistent/made_up.py")
    assert Program().compile(follow_the_exec_remedy(module, monkeypatch)) == ["made$Int"]


DELETED = ("Cannot read function 'made': the file it was defined in, '{}', no longer exists (it was deleted or moved "
           "after the function was defined). Put the file back, or import its module from where it is now, then "
           "compile the function.")


class FileReadingLoader(importlib.abc.FileLoader, importlib.abc.SourceLoader):
    """A loader of its own that reads the module's text from its file."""


@pytest.mark.parametrize("loader_class", [importlib.machinery.SourceFileLoader, FileReadingLoader])
@pytest.mark.parametrize("in_table", [True, False], ids=["in-the-module-table", "not-in-the-module-table"])
def test_a_function_whose_file_was_deleted_is_refused_with_that_cause_whatever_the_module_table_holds(
        line_cache, monkeypatch, tmp_path, loader_class, in_table):
    path = tmp_path / "kx_file_model.py"
    path.write_text(SOURCE)
    module_spec = importlib.util.spec_from_file_location("kx_file_model", path,
                                                         loader=loader_class("kx_file_model", str(path)))
    module = importlib.util.module_from_spec(module_spec)
    if in_table:
        monkeypatch.setitem(sys.modules, module_spec.name, module)
    else:
        monkeypatch.delitem(sys.modules, module_spec.name, raising=False)
    module_spec.loader.exec_module(module)
    path.unlink()
    exc = pytest.raises(ValueError, Program().compile, module.made).value
    assert str(exc) == DELETED.format(path)
    assert isinstance(exc.__context__, OSError)
    # As the text says: the file put back.
    path.write_text(SOURCE)
    assert Program().compile(module.made) == ["made$Int"]


def test_text_that_the_line_cache_holds_for_a_made_up_name_is_not_taken_for_a_change_of_a_file(line_cache,
                                                                                                monkeypatch):
    # The model makes a function by exec in its own namespace under a made-up
    # name; Python's traceback and warnings modules cache the text of the
    # module that namespace belongs to under that name, read through the
    # model's loader.
    module = executed(importlib.util.spec_from_loader("kx_vmod", VirtualLoader(VIRTUAL, text=(
        "class Model:\n    size = 1\n\n\n"
        "exec(compile('def made(x: int) -> int:\\n    return x + 1\\n', '/nonexistent/made_up.py', 'exec'))\n"))),
        monkeypatch)
    linecache.lazycache("/nonexistent/made_up.py", vars(module))
    assert linecache.getline("/nonexistent/made_up.py", 1) == "class Model:\n"
    exc = pytest.raises(ValueError, Program().compile, module.made).value
    assert str(exc) == (
        "Cannot read function 'made': the line cache holds text under '/nonexistent/made_up.py', which names no file, "
        "and line 1 of that text, where the function's code begins, is not its definition (the text there is no "
        "function definition): the text held under that name is not the text the function was made from. "
        + EXEC_REMEDY)
    assert exc.__notes__[0] == ("In function 'made' (/nonexistent/made_up.py), line 1: the function is defined here\n"
                                "  Line 1: class Model:")
