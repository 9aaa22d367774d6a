"""Intake reads each function's block exactly as the host's source lookup does.

Plain functions are read without the host's tokenizer; these tests hold the
result to the host's own road (``inspect.getsource``, dedented, parsed as the
function's text) on functions of every layout, on real library files and on a
file that changed after it was first read.
"""

import ast
import importlib
import inspect
import sys
import textwrap
import types

import pytest

from intake_models import block_at_end, block_shapes, discovery, signatures, sources
from kestrix.interpreter.ast_extraction import extract_function_ast_from_source, extract_function_source_and_ast

NOT_IN_FILE = ("Cannot extract source code for function '{}'. Functions must be defined in source files, "
               "not dynamically.")


def host_road(func):
    """The triple intake documents, built from the host's lookup step by step;
    a ValueError when intake refuses the function (texts of the line-cache
    road are the business of the intake tests)."""
    if func.__code__.co_name == "<lambda>":
        return ValueError()  # refused before its source is read
    try:
        source = textwrap.dedent(inspect.getsource(func))
    except (OSError, TypeError):
        return ValueError()
    name = func.__name__
    if not source.strip() or "\n" not in source.strip():
        return ValueError(NOT_IN_FILE.format(name))
    nested = "<locals>" in getattr(func, "__qualname__", name)
    node = extract_function_ast_from_source(source, name, nested)
    # The file of the text the host reads: inspect.getsource unwraps a wrapper
    # (a method decorated with contextlib.contextmanager) and reads the
    # function it keeps, whose file is not the wrapper's.
    filename = inspect.getfile(inspect.unwrap(func))
    return node, source.splitlines(), None if filename.startswith("<") else filename


def intake_matches_host(func):
    expected = host_road(func)
    if isinstance(expected, Exception):
        with pytest.raises(type(expected)) as info:
            extract_function_source_and_ast(func)
        return not str(expected) or str(info.value) == str(expected)
    node, lines, filename = extract_function_source_and_ast(func)
    return (ast.dump(node, include_attributes=True) == ast.dump(expected[0], include_attributes=True)
            and lines == expected[1] and filename == expected[2])


def functions_of(module):
    """Top-level functions and methods of top-level classes defined in the module."""
    found = []
    for value in vars(module).values():
        if isinstance(value, type) and value.__module__ == module.__name__:
            found += [v for v in vars(value).values() if isinstance(v, types.FunctionType)]
        elif isinstance(value, types.FunctionType) and value.__module__ == module.__name__:
            found.append(value)
    return found


SHAPES = functions_of(block_shapes) + [block_shapes.nested_holder(), block_at_end.last_without_final_newline]


@pytest.mark.parametrize("func", SHAPES, ids=lambda f: f.__qualname__)
def test_every_layout_reads_as_the_host_reads_it(func):
    assert intake_matches_host(func)


@pytest.mark.parametrize("module", [block_shapes, sources, signatures, discovery], ids=lambda m: m.__name__)
def test_model_files_read_as_the_host_reads_them(module):
    assert [f.__qualname__ for f in functions_of(module) if not intake_matches_host(f)] == []


@pytest.mark.parametrize("module_name", ["textwrap", "inspect", "ast", "dataclasses", "argparse", "json.decoder",
                                         "email.message", "tokenize", "enum", "typing"])
def test_library_files_read_as_the_host_reads_them(module_name):
    module = importlib.import_module(module_name)
    funcs = functions_of(module)
    assert len(funcs) > 5
    assert [f.__qualname__ for f in funcs if not intake_matches_host(f)] == []


def count_tokenizer_blocks(monkeypatch):
    calls = []
    original = inspect.getblock

    def counting(lines):
        calls.append(lines[0])
        return original(lines)

    monkeypatch.setattr(inspect, "getblock", counting)
    return calls


@pytest.mark.skipif(sys.version_info >= (3, 14), reason="the quick block finder is used up to Python 3.13")
@pytest.mark.parametrize("func", [
    block_shapes.plain, block_shapes.deeper_trailing_comment, block_shapes.margin_comment_then_deeper_comment,
    block_shapes.shallow_trailing_comment, block_shapes.comment_before_first_statement,
    block_shapes.header_and_line_comments, block_shapes.blank_lines_inside, block_shapes.ends_with_backslash_line,
    block_shapes.docstring_only, block_shapes.semicolons, block_shapes.unicode_names, block_shapes.long_header,
    block_shapes.compound_last_statement, block_shapes.Holder.second, block_shapes.Holder.third,
    block_shapes.last_before_final_comment, block_at_end.last_without_final_newline,
], ids=lambda f: f.__qualname__)
def test_plain_functions_skip_the_host_tokenizer(monkeypatch, func):
    calls = count_tokenizer_blocks(monkeypatch)
    extract_function_source_and_ast(func)
    assert calls == []


@pytest.mark.parametrize("func", [
    block_shapes.text_at_column_zero, block_shapes.bracket_at_column_zero, block_shapes.backslash_continuation,
    block_shapes.decorated, block_shapes.wrapped, block_shapes.tab_indented, block_shapes.nested_holder(),
    block_shapes.Holder.first, block_shapes.Holder.fourth,
], ids=lambda f: f.__qualname__)
def test_unusual_functions_take_the_host_lookup(monkeypatch, func):
    calls = count_tokenizer_blocks(monkeypatch)
    assert intake_matches_host(func)
    # Once for intake, once for the host road of the comparison.
    assert len(calls) == 2


@pytest.mark.parametrize("func", [block_shapes.one_liner, block_shapes.long_header_one_line_body,
                                  block_shapes.multiline_body_on_header_line], ids=lambda f: f.__qualname__)
def test_bodies_on_the_header_line_take_the_host_lookup(monkeypatch, func):
    calls = count_tokenizer_blocks(monkeypatch)
    assert intake_matches_host(func)
    assert calls


def test_a_rewritten_file_is_read_as_the_host_reads_it_now(tmp_path, monkeypatch):
    path = tmp_path / "rewritten_model.py"
    path.write_text("def f(x: int) -> int:\n    return x\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    module = importlib.import_module("rewritten_model")
    try:
        node, lines, _ = extract_function_source_and_ast(module.f)
        assert lines == ["def f(x: int) -> int:", "    return x"]
        # The file changes under the loaded function: the host's line cache sees
        # the new text, and intake reads what the host reads.
        path.write_text("def f(x: int) -> int:\n    y = x * 2\n    return y\n# end\n")
        assert intake_matches_host(module.f)
        node, lines, _ = extract_function_source_and_ast(module.f)
        assert lines == ["def f(x: int) -> int:", "    y = x * 2", "    return y"]
        # Moved down by a line: the host's block now starts at the comment.
        path.write_text("# moved down\ndef f(x: int) -> int:\n    return x\n")
        assert intake_matches_host(module.f)
    finally:
        sys.modules.pop("rewritten_model", None)
