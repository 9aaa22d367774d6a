"""A function's source text can change after its module was imported (a file
saved mid-edit, a replaced line-cache entry). Whatever the text then holds, a
request that reads it is refused with a located ValueError that names the
function, the refusal belongs to the request that registered the function,
and the program goes on working once the text is whole again."""

import importlib
import inspect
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
    # Python 3.13's parser takes this depth (and refuses the next ones as too
    # long): there the front end's own depth limit refuses the function.
    pytest.param("return " + "not " * 5000 + "x", "Cannot read function 'f': ", "nested too deeply",
                 marks=pytest.mark.skipif(sys.version_info >= (3, 13), reason="this Python's parser takes that depth")),
    ("return " + "-" * 100_000 + "x", "Cannot read function 'f': ", "too long"),
    ("return x  # \ud800", "Invalid function syntax: ", "surrogates not allowed"),
], ids=["deep", "long", "lone-surrogate"])
def test_text_the_host_parser_cannot_take_is_a_located_refusal(model, body, start, why):
    model.edit(GOOD.replace("return y", body))  # g stays on its line
    for request in (lambda prog: prog.compile(model.f), lambda prog: prog.add_function(model.f)):
        prog = Program()
        with pytest.raises(ValueError) as info:
            request(prog)
        assert type(info.value) is ValueError
        assert str(info.value).startswith(start)
        assert why in str(info.value)
        assert info.value.__notes__[0] == definition_note(model, "f", 1)
        assert prog.compile(model.g) == ["g$Int"]


def test_a_def_line_the_parser_cannot_take_is_quoted_in_the_definition_note_as_a_message_shows_it(model):
    # The note quotes the line that the parser refused, its lone surrogate
    # written as its escape.
    model.edit(GOOD.replace("def f(x: int) -> int:", "def f(x: int) -> int:  # \ud800"))
    with pytest.raises(ValueError, match="^Invalid function syntax: .*surrogates not allowed") as info:
        Program().compile(model.f)
    assert type(info.value) is ValueError
    assert info.value.__notes__[0] == definition_note(model, "f", 1) + "  # \\ud800"


MISMATCH = ("Cannot read function 'f': the text read for it no longer matches the function ({}): its file changed "
            "after the function was defined. Import its module again (or restart Python), then compile it.")
MANY = "def f(x: int, " + ", ".join(f"a{i}: int" for i in range(4999)) + ") -> int:"
REQUESTS = [lambda prog, func: prog.compile(func), lambda prog, func: prog.add_function(func)]


@pytest.mark.parametrize("def_line, difference", [
    (MANY, "the text has 5000 parameter(s), the function 1"),
    ("def f(z: int) -> int:", "parameter 1 is 'z' in the text, 'x' in the function"),
    ("def f(*x: int) -> int:", "the text makes other parameters positional-only, keyword-only, *args or **kwargs "
                               "than the function"),
    ("def h(x: int) -> int:", "the text there defines 'h'"),
    ("class f:", "the text there is no function definition"),
    ("if f:", "the text there is no function definition"),
], ids=["more-parameters", "renamed-parameter", "other-kind", "other-function", "class", "statement"])
@pytest.mark.parametrize("request_", REQUESTS, ids=["compile", "add_function"])
def test_a_def_line_that_no_longer_matches_the_function_is_a_located_refusal(model, def_line, difference, request_):
    model.edit(GOOD.replace("def f(x: int) -> int:", def_line))
    prog = Program()
    with pytest.raises(ValueError) as info:
        request_(prog, model.f)
    assert str(info.value) == MISMATCH.format(difference)
    assert info.value.__notes__[:-1] == [
        f"In function 'f' ({model.__file__}), line 1: the function is defined here\n  Line 1: {def_line}"]
    assert prog.compile(model.g) == ["g$Int"]


def test_a_callee_whose_def_line_no_longer_matches_is_refused_with_its_definition_note(model):
    # The text of g now calls f, whose `def` line has another parameter.
    model.edit(GOOD.replace("def f(x: int) -> int:", "def f(x: int, y: int) -> int:")
               .replace("return x * 2", "return f(x) * 2"))
    with pytest.raises(ValueError) as info:
        Program().compile(model.g)
    assert str(info.value) == MISMATCH.format("the text has 2 parameter(s), the function 1")
    assert info.value.__notes__[0] == (f"In function 'f' ({model.__file__}), line 1: the function is defined here\n"
                                       "  Line 1: def f(x: int, y: int) -> int:")


@pytest.fixture
def on_disk(tmp_path, monkeypatch):
    """Imports a model from a file of its own, then replaces the file's bytes
    (the line cache notices the change, as it does for a saved file)."""
    monkeypatch.syspath_prepend(str(tmp_path))
    loaded = []

    def load(first: bytes, later: bytes):
        name = f"on_disk_model_{len(loaded)}"
        path = tmp_path / f"{name}.py"
        path.write_bytes(first)
        importlib.invalidate_caches()
        module = importlib.import_module(name)
        loaded.append(name)
        path.write_bytes(later)
        linecache.checkcache(str(path))
        return module

    yield load
    for name in loaded:
        sys.modules.pop(name, None)


UNDECODABLE = ("Cannot read function 'f': the text of its file '{0}' cannot be decoded ({1}). Save the file in the "
               "encoding its coding line names (UTF-8 when it names none), then import its module again.")
COOKIE = b"# -*- coding: utf-8 -*-\n"


# Python's UTF-16 decoder tells the same failure otherwise from 3.13 on.
UTF_16_WITHOUT_BOM = ("UnicodeError: UTF-16 stream does not start with BOM" if sys.version_info < (3, 13) else
                      "UnicodeDecodeError: 'utf-16-le' codec can't decode byte 0x0a in position 114: truncated data")


@pytest.mark.parametrize("later, why", [
    (COOKIE.replace(b"utf-8", b"utf-16") + GOOD.encode(), UTF_16_WITHOUT_BOM),
    (COOKIE + b"# caf\xe9\n" + GOOD.encode(),
     "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xe9 in position 29: invalid continuation byte"),
    (b"# caf\xe9\n" + GOOD.encode(), "SyntaxError: invalid or missing encoding declaration for '{0}'"),
], ids=["utf-16-cookie", "invalid-utf-8-after-cookie", "invalid-utf-8"])
@pytest.mark.parametrize("request_", REQUESTS, ids=["compile", "add_function"])
def test_a_file_whose_text_no_longer_decodes_is_a_located_refusal(on_disk, later, why, request_):
    module = on_disk(COOKIE + b"#\n" + GOOD.encode(), later)
    prog = Program()
    with pytest.raises(ValueError) as info:
        request_(prog, module.f)
    assert type(info.value) is ValueError
    assert str(info.value) == UNDECODABLE.format(module.__file__, why.format(module.__file__))
    assert info.value.__notes__[:-1] == [
        f"In function 'f' ({module.__file__}), line 3: the function is defined here"]


def test_text_the_line_cache_holds_with_no_time_tells_nothing_of_the_file_under_its_name(on_disk):
    module = on_disk(COOKIE + b"#\n" + GOOD.encode(), b"# caf\xe9\n" + GOOD.encode())
    # As a loader's text is held: the file's bytes were not read for it, and
    # it holds no function at line 3.
    linecache.cache[module.__file__] = (12, None, ["x = 1\n", "y = 2\n"], module.__file__)
    try:
        with pytest.raises(ValueError) as info:
            Program().compile(module.f)
    finally:
        linecache.cache.pop(module.__file__, None)
    why = f"SyntaxError: invalid or missing encoding declaration for '{module.__file__}'"
    assert str(info.value) == UNDECODABLE.format(module.__file__, why)


def test_text_the_line_cache_held_for_a_file_before_it_changed_tells_nothing_of_it(on_disk, monkeypatch):
    module = on_disk(COOKIE + b"#\n" + GOOD.encode(), COOKIE + b"#\n" + GOOD.encode())
    assert linecache.getlines(module.__file__)
    # Saved again with bytes that do not decode; the program's own lookup,
    # which finds no text, asks nothing of the line cache.
    with open(module.__file__, "wb") as file:
        file.write(b"# caf\xe9\n" + GOOD.encode())

    def getsource(obj):
        raise OSError("no text here")

    monkeypatch.setattr(inspect, "getsource", getsource)
    try:
        with pytest.raises(ValueError) as info:
            Program().compile(module.f)
    finally:
        linecache.cache.pop(module.__file__, None)
    why = f"SyntaxError: invalid or missing encoding declaration for '{module.__file__}'"
    assert str(info.value) == UNDECODABLE.format(module.__file__, why)


@pytest.mark.parametrize("request_", REQUESTS, ids=["compile", "add_function"])
def test_a_renamed_code_object_is_judged_by_the_def_at_its_place(model, request_):
    # A generator of models renames the code object; the file still holds the `def` of f there.
    model.f.__code__ = model.f.__code__.replace(co_name="generated")
    prog = Program()
    assert request_(prog, model.f) == ["f$Int"]
    prog.compile(model.f)
    assert prog.format_function_instructions("f$Int").startswith("Instructions for function 'f$Int':")


@pytest.mark.parametrize("def_line, difference", [
    ("def h(x: int) -> int:", "the text there defines 'h'"),
    ("def f(z: int) -> int:", "parameter 1 is 'z' in the text, 'x' in the function"),
], ids=["other-function", "renamed-parameter"])
def test_a_renamed_code_object_whose_file_changed_is_still_refused_with_its_place(model, def_line, difference):
    model.f.__code__ = model.f.__code__.replace(co_name="generated")
    model.edit(GOOD.replace("def f(x: int) -> int:", def_line))
    with pytest.raises(ValueError) as info:
        Program().compile(model.f)
    assert str(info.value) == MISMATCH.format(difference)
    assert info.value.__notes__[:-1] == [
        f"In function 'f' ({model.__file__}), line 1: the function is defined here\n  Line 1: {def_line}"]
