from types import SimpleNamespace

import pytest

from kestrix.interpreter import docs_urls as du
from kestrix.interpreter import error_helpers as eh

LINES = ["def f(x: int) -> int:\n", "    y = x + 1   \n", "\n", "    return y\n", "    # end\n"]


def test_public_names_in_documented_order():
    assert eh.__all__ == [
        "format_error_with_context", "attach_location_note", "format_type_mismatch_error",
        "format_field_type_error", "format_uninitialized_error", "format_parameter_redeclaration_error",
        "format_type_info", "format_field_type", "is_subtype", "make_value_count_error"]
    assert du.__all__ == ["DOCS_BASE", "MORVEL_REFERENCE", "TROUBLESHOOTING", "add_docs_note"]


@pytest.mark.parametrize("lineno,filename,text", [
    (2, "m.py", "In function 'f' (m.py), line 2: bad\n  Line 1: def f(x: int) -> int:\n  Line 2:     y = x + 1"),
    (2, None, "In function 'f', line 2: bad\n  Line 1: def f(x: int) -> int:\n  Line 2:     y = x + 1"),
    (2, "", "In function 'f', line 2: bad\n  Line 1: def f(x: int) -> int:\n  Line 2:     y = x + 1"),
    (1, None, "In function 'f', line 1: bad\n  Line 1: def f(x: int) -> int:\n  Line 2:     y = x + 1"),
    (3, None, "In function 'f', line 3: bad\n  Line 1: def f(x: int) -> int:\n  Line 4:     return y"),
    (4, None, "In function 'f', line 4: bad\n  Line 1: def f(x: int) -> int:\n  Line 4:     return y\n"
              "  Line 5:     # end"),
    (5, None, "In function 'f', line 5: bad\n  Line 1: def f(x: int) -> int:\n  Line 5:     # end"),
    (6, None, "In function 'f', line 6: bad"),
    (0, None, "In function 'f', line 0: bad"),
    (-3, "m.py", "In function 'f' (m.py), line -3: bad"),
])
def test_layout(lineno, filename, text):
    assert eh.format_error_with_context("f", LINES, SimpleNamespace(lineno=lineno), "bad", filename) == text


def test_error_on_line_three_with_blank_next_line():
    lines = ["def g():\n", "    a = 1\n", "    b = a\n", "   \t\n"]
    assert eh.format_error_with_context("g", lines, SimpleNamespace(lineno=3), "m") == (
        "In function 'g', line 3: m\n  Line 1: def g():\n  Line 3:     b = a")


@pytest.mark.parametrize("lines,node", [
    (LINES, SimpleNamespace()),
    (LINES, SimpleNamespace(lineno=None)),
    ([], SimpleNamespace(lineno=2)),
    (None, SimpleNamespace(lineno=2)),
    (LINES, None),
])
def test_unlocated_header(lines, node):
    assert eh.format_error_with_context("f", lines, node, "bad", "m.py") == "In function 'f': bad"


def test_values_are_inserted_by_text_form():
    text = eh.format_error_with_context(7, ["x\n"], SimpleNamespace(lineno=1), ValueError("two\nlines"), 3)
    assert text == "In function '7' (3), line 1: two\nlines\n  Line 1: x"
    assert eh.format_error_with_context("f", ["a"], SimpleNamespace(lineno=1), "m", filename="z.py") == (
        "In function 'f' (z.py), line 1: m\n  Line 1: a")


def test_real_syntax_node():
    import ast

    from . import model_snippets

    import inspect
    lines, _ = inspect.getsourcelines(model_snippets.halve)
    tree = ast.parse("".join(lines))
    ret = tree.body[0].body[-1]
    text = eh.format_error_with_context("halve", lines, ret, "Type mismatch", "model_snippets.py")
    assert text == ("In function 'halve' (model_snippets.py), line 3: Type mismatch\n"
                    "  Line 1: def halve(x: int) -> int:\n  Line 3:     return y")


NOTE_LINES = ["def f():\n", "    x = g()\n"]


def _note(filename=None):
    return eh.format_error_with_context("f", NOTE_LINES, SimpleNamespace(lineno=2),
                                        "error raised while compiling this statement", filename)


def test_location_note_added_once():
    exc = ValueError("bad thing")
    eh.attach_location_note(exc, "f", NOTE_LINES, SimpleNamespace(lineno=2), "m.py")
    eh.attach_location_note(exc, "f", NOTE_LINES, SimpleNamespace(lineno=2), "m.py")
    assert exc.__notes__ == [_note("m.py")]
    assert exc.__notes__[0] == ("In function 'f' (m.py), line 2: error raised while compiling this statement\n"
                                "  Line 1: def f():\n  Line 2:     x = g()")
    assert str(exc) == "bad thing" and exc.args == ("bad thing",)


@pytest.mark.parametrize("text,notes,added", [
    ("In function 'f': bad", [], False),
    ("bad (In function 'f')", [], True),
    ("bad", ["In function 'h': other"], False),
    ("bad", ["see In function 'h'"], True),
    ("bad", ["first", "In function 'h'"], False),
])
def test_location_note_rule(text, notes, added):
    exc = ValueError(text)
    for n in notes:
        exc.add_note(n)
    eh.attach_location_note(exc, "f", NOTE_LINES, SimpleNamespace(lineno=2))
    assert getattr(exc, "__notes__", []) == notes + ([_note()] if added else [])


def test_location_note_needs_an_exception():
    with pytest.raises(AttributeError):
        eh.attach_location_note("not an exception", "f", NOTE_LINES, SimpleNamespace(lineno=2))


def test_docs_links():
    assert du.DOCS_BASE == "https://kestrix.example/docs"
    assert du.MORVEL_REFERENCE == du.DOCS_BASE + "/reference/language-reference/"
    assert du.TROUBLESHOOTING == du.DOCS_BASE + "/reference/troubleshooting/"


def test_docs_note_once_per_link():
    prefix = "Morvel compilation failed. For the language rules and supported constructs, see "
    exc = ValueError("x")
    du.add_docs_note(exc)
    du.add_docs_note(exc, du.MORVEL_REFERENCE)
    du.add_docs_note(exc, du.TROUBLESHOOTING)
    du.add_docs_note(exc, url=du.TROUBLESHOOTING)
    assert exc.__notes__ == [prefix + du.MORVEL_REFERENCE, prefix + du.TROUBLESHOOTING]
    assert str(exc) == "x"
    with pytest.raises(AttributeError):
        du.add_docs_note(None)
