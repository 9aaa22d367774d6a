"""The text read for a function is its own: the file its code names
(co_filename), the text the line cache holds under exactly that name, or the
text its module's loader gives when the module was loaded from that very file
(a zip archive). For a file name that names no file, the host's source lookup
falls back on the loader of the function's module, whatever file that module
came from; intake never lets it, whatever module the namespace the function
was made in is named after."""

import importlib.util
import linecache
import sys
import zipfile

import pytest

from intake_models import sources
from kestrix.interpreter.ast_extraction import extract_function_ast, extract_function_source_and_ast
from kestrix.program import Program

SOURCE = "def made(x: int) -> int:\n    return x + 1\n"
MISSING = ("Cannot read function 'made': the file it was defined in, '{}', no longer exists (it was deleted or moved "
           "after the function was defined). Put the file back, or import its module from where it is now, then "
           "compile the function.")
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


MISMATCH = ("Cannot read function 'made': the text read for it no longer matches the function ({}): its file "
            "changed after the function was defined. Import its module again (or restart Python), then compile it.")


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
@pytest.mark.parametrize("text, refusal", [
    (SOURCE, None),
    ("def other(x: int) -> int:\n    return x\n", MISMATCH.format("the text there defines 'other'")),
    ("class Made:\n    values = 1\n", MISMATCH.format("the text there is no function definition")),
    ("import os\nimport sys\n\n\ndef other(x: int) -> int:\n    return x\n",
     MISMATCH.format("the text there is no function definition")),
], ids=["holds-the-function", "holds-another-function", "holds-a-class", "holds-statements"])
def test_a_file_that_exists_is_read_as_the_functions_own_and_its_text_must_be_the_function(
        line_cache, make, text, refusal, tmp_path, monkeypatch):
    path = tmp_path / "other_file.py"
    path.write_text(text)
    made = make(path, monkeypatch)
    if refusal is None:
        _, lines, filename = extract_function_source_and_ast(made)
        assert (lines, filename) == (SOURCE.splitlines(), str(path))
        assert Program().compile(made) == ["made$Int"]
    else:
        with pytest.raises(ValueError) as info:
            Program().compile(made)
        assert str(info.value) == refusal
        assert info.value.__notes__[0] == (f"In function 'made' ({path}), line 1: the function is defined here\n"
                                           f"  Line 1: {text.splitlines()[0]}")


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
