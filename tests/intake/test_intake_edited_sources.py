"""A function's source text can change after its module was imported (a file
saved mid-edit, a replaced line-cache entry). Whatever the text then holds, a
request that reads it is refused with a located ValueError that names the
function, the refusal belongs to the request that registered the function,
and the program goes on working once the text is whole again."""

import importlib
import linecache
import sys

import pytest

from kestrix.program import Program

GOOD = "def f(x: int) -> int:\n    y = x + 1\n    return y\n\n\ndef g(x: int) -> int:\n    return x * 2\n"
BROKEN = GOOD.replace("y = x + 1", "y = x +* 1")


@pytest.fixture
def model(tmp_path, monkeypatch):
    """A module imported from a file of its own, and a way to change the text
    the host's source lookup gives for it (the module keeps its functions)."""
    path = tmp_path / "edited_model.py"
    path.write_text(GOOD)
    monkeypatch.syspath_prepend(str(tmp_path))
    module = importlib.import_module("edited_model")

    def edit(text):
        # Stored in the line cache with no modification time: the cache keeps
        # it whatever the file's time stamp says.
        linecache.cache[module.__file__] = (len(text), None, text.splitlines(True), module.__file__)

    def restore():
        linecache.cache.pop(module.__file__, None)

    module.edit, module.restore = edit, restore
    yield module
    restore()
    sys.modules.pop("edited_model", None)


def definition_note(module, name, line):
    return (f"In function '{name}' ({module.__file__}), line {line}: the function is defined here\n"
            f"  Line {line}: def {name}(x: int) -> int:")


def test_a_block_that_no_longer_parses_is_refused_with_the_definition_note(model):
    model.edit(BROKEN)
    with pytest.raises(ValueError) as info:
        Program().compile(model.f)
    assert str(info.value).startswith("Invalid function syntax: invalid syntax")
    assert info.value.__notes__[0] == definition_note(model, "f", 1)


def test_add_function_refuses_a_block_that_no_longer_parses_and_the_program_keeps_working(model):
    prog = Program()
    model.edit(BROKEN)
    with pytest.raises(ValueError, match="^Invalid function syntax") as info:
        prog.add_function(model.f)
    assert info.value.__notes__[0] == definition_note(model, "f", 1)
    # The refusal belonged to that request: nothing of it is left behind.
    assert prog._function_registry.list_registered_functions() == []
    assert prog.compile(model.g) == ["g$Int"]
    assert prog.compiled_functions() == ["g$Int"]
    model.restore()
    assert prog.compile(model.f) == ["f$Int"]
    assert prog.compiled_functions() == ["g$Int", "f$Int"]


@pytest.mark.parametrize("body, start, why", [
    ("return " + "not " * 5000 + "x", "Cannot read function 'f': ", "nested too deeply"),
    ("return " + "-" * 100_000 + "x", "Cannot read function 'f': ", "too long"),
    ("return x  # \ud800", "Invalid function syntax: ", "surrogates not allowed"),
], ids=["deep", "long", "lone-surrogate"])
def test_text_the_host_parser_cannot_take_is_a_located_refusal(model, body, start, why):
    model.edit(GOOD.replace("y = x + 1\n    return y", body))
    for request in (lambda prog: prog.compile(model.f), lambda prog: prog.add_function(model.f)):
        prog = Program()
        with pytest.raises(ValueError) as info:
            request(prog)
        assert type(info.value) is ValueError
        assert str(info.value).startswith(start)
        assert why in str(info.value)
        assert info.value.__notes__[0] == definition_note(model, "f", 1)
        assert prog.compile(model.g) == ["g$Int"]
