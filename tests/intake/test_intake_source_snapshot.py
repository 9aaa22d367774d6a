"""A request reads each source file once: the functions of a file are found in
the lines the host's lookup gave for the first of them. Every function still
reads exactly as the host's own lookup reads it, and a later request sees a
file as it is then."""

import ast
import importlib
import inspect
import sys

import pytest

from intake_models import block_at_end, block_shapes, discovery, signatures, sources
from kestrix.interpreter.ast_extraction import SourceSnapshot, extract_function_source_and_ast
from kestrix.program import Program

from test_intake_source_blocks import functions_of, host_road

MODULES = [block_shapes, block_at_end, sources, signatures, discovery]


def read(func, snapshot):
    """What intake gives for the function, as comparable data (or the refusal)."""
    try:
        node, lines, filename = extract_function_source_and_ast(func, snapshot)
    except ValueError as exc:
        return ("refused", str(exc))
    return ast.dump(node, include_attributes=True), lines, filename


def expected(func):
    found = host_road(func)
    if isinstance(found, Exception):
        return None
    node, lines, filename = found
    return ast.dump(node, include_attributes=True), lines, filename


def test_one_snapshot_reads_every_function_as_the_host_reads_it():
    snapshot = SourceSnapshot()
    funcs = [f for module in MODULES for f in functions_of(module)] + [block_shapes.nested_holder()]
    assert len(funcs) > 40
    # Read twice in one snapshot: the second reading of every file comes from it.
    for _ in range(2):
        mismatched = [f.__qualname__ for f in funcs
                      if expected(f) is not None and read(f, snapshot) != expected(f)]
        assert mismatched == []
    assert [read(f, snapshot) for f in funcs] == [read(f, None) for f in funcs]


@pytest.mark.skipif(sys.version_info >= (3, 14), reason="the quick block finder is used up to Python 3.13")
def test_a_file_is_looked_up_once_per_snapshot(monkeypatch):
    calls = []
    original = inspect.findsource

    def counting(obj):
        calls.append(obj)
        return original(obj)

    snapshot = SourceSnapshot()
    funcs = [block_shapes.plain, block_shapes.deeper_trailing_comment, block_shapes.semicolons,
             block_shapes.Holder.second]
    reads = [read(f, snapshot) for f in funcs]
    # The host's own findsource is what a snapshot stands in for: counted here
    # by a replacement, every function is looked up again by the host.
    monkeypatch.setattr(inspect, "findsource", counting)
    assert [read(f, SourceSnapshot()) for f in funcs] == reads
    assert len(calls) == len(funcs)
    monkeypatch.undo()
    reads_again = [read(f, snapshot) for f in funcs]
    assert reads_again == reads


def test_each_request_reads_the_file_as_it_is_then(tmp_path, monkeypatch):
    path = tmp_path / "snapshot_model.py"
    path.write_text("def f(x: int) -> int:\n    return x\n\n\ndef g(x: int) -> int:\n    return f(x)\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    module = importlib.import_module("snapshot_model")
    try:
        prog = Program()
        prog.compile(module.g)
        assert prog._function_registry.get_source_code("f$Int") == ["def f(x: int) -> int:", "    return x"]
        # The file changes under the loaded functions (their lines stay where
        # they were): a new request reads it anew.
        path.write_text("def f(x: int) -> int:\n    return x + 1\n\n\ndef g(x: int) -> int:\n    return f(x)\n")
        prog = Program()
        prog.compile(module.g)
        assert prog._function_registry.get_source_code("f$Int") == ["def f(x: int) -> int:", "    return x + 1"]
    finally:
        sys.modules.pop("snapshot_model", None)
