import ast
import builtins
import inspect
import linecache
import sys
import textwrap
import types
from pathlib import Path

import pytest

from intake_models import sources
from kestrix.interpreter.ast_extraction import (
    _BUILTIN_FUNCTIONS,
    CallFinder,
    FunctionFinder,
    _find_nested_function,
    extract_function_ast,
    extract_function_ast_from_source,
    extract_function_source_and_ast,
    extract_method_from_dataclass,
    find_function_calls,
)
from own_text_notes import NOT_RUN, exec_remedy

NOT_IN_FILE = ("Cannot extract source code for function '{}'. Functions must be defined in source files, "
               "not dynamically.")


def test_top_level_function():
    node, lines, filename = extract_function_source_and_ast(sources.top_level)
    assert isinstance(node, ast.FunctionDef) and node.name == "top_level"
    assert node.lineno == 1 and lines[0] == "def top_level(x: int) -> int:"
    assert lines == ["def top_level(x: int) -> int:", "    y = x + 1", "    return y"]
    assert filename == sources.__file__


def test_method_of_top_level_class_is_dedented_and_not_nested():
    node, lines, filename = extract_function_source_and_ast(sources.Box.scaled)
    assert node.name == "scaled" and node.col_offset == 0 and node.lineno == 1
    assert lines[0] == "def scaled(self, k: int) -> int:"
    assert filename == sources.__file__


def test_decorated_function_starts_at_its_decorator():
    node, lines, _ = extract_function_source_and_ast(sources.decorated)
    # Line 1 of the text is the decorator; the node's own line is the `def`.
    assert lines[0] == "@decorator" and node.lineno == 2 and node.name == "decorated"
    assert node.decorator_list[0].lineno == 1


def test_nested_function_finds_the_outermost_def():
    helper = sources.make_nested()
    node, lines, _ = extract_function_source_and_ast(helper)
    assert node.lineno == 1 and lines[0] == "def helper(a: int) -> int:"
    assert node.args.args[0].arg == "a"


def test_method_of_a_local_class():
    local = sources.make_local_class()
    node, lines, _ = extract_function_source_and_ast(local.get)
    assert node.name == "get" and lines[0] == "def get(self) -> int:"


@pytest.mark.parametrize("func, name", [(sources.one_liner, "one_liner"), (len, "len")])
def test_single_line_and_builtin_functions_are_refused(func, name):
    with pytest.raises(ValueError) as info:
        extract_function_source_and_ast(func)
    assert str(info.value) == NOT_IN_FILE.format(name)


@pytest.mark.parametrize("extract", [extract_function_source_and_ast, extract_function_ast])
def test_lambda_is_refused_with_what_to_write_instead(extract):
    with pytest.raises(ValueError) as info:
        extract(sources.short_lambda)
    assert str(info.value) == ("Function '<lambda>' is a lambda expression: Morvel compiles functions defined with "
                               "'def' in a source file; write it as a 'def' function.")


def test_short_variant():
    node = extract_function_ast(sources.top_level)
    assert isinstance(node, ast.FunctionDef) and node.lineno == 1
    assert extract_function_ast(sources.make_nested()).args.args[0].arg == "a"
    with pytest.raises(ValueError) as info:
        extract_function_ast(sources.one_liner)
    assert str(info.value) == NOT_IN_FILE.format("one_liner")
    with pytest.raises(TypeError):
        extract_function_ast(len)


def _exec_source(source, filename, cache=True):
    if cache:
        linecache.cache[filename] = (len(source), None, source.splitlines(True), filename)
    namespace = {}
    exec(compile(source, filename, "exec"), namespace)
    return namespace


def _without_host_source(fn):
    # The host's source lookup unwraps __wrapped__ and then fails on a non-function;
    # the intake falls back to the line cache by the function's own first line.
    fn.__wrapped__ = 42
    return fn


def test_line_cache_route():
    source = "x = 1\n\ndef gen(a):\n    b = a\n    return b\n\ny = 2\n"
    gen = _without_host_source(_exec_source(source, "<kx-test-gen>")["gen"])
    node, lines, filename = extract_function_source_and_ast(gen)
    assert filename is None
    assert lines == ["def gen(a):", "    b = a", "    return b"]
    assert node.name == "gen" and node.lineno == 1


def test_line_cache_route_runs_to_the_end_of_the_text():
    source = "x = 1\ndef tail(a):\n    return a"
    tail = _without_host_source(_exec_source(source, "<kx-test-tail>")["tail"])
    assert extract_function_source_and_ast(tail)[1] == ["def tail(a):", "    return a"]


def test_line_cache_route_keeps_decorators_and_column_zero_comments():
    source = ("def deco(f):\n    return f\n\n@deco\ndef h(a):\n    b = a\n# comment at column 0\n"
              "    return b\nz = 3\n")
    h = _without_host_source(_exec_source(source, "<kx-test-deco>")["h"])
    node, lines, _ = extract_function_source_and_ast(h)
    assert lines[0] == "@deco" and lines[-1] == "    return b"
    assert [type(s).__name__ for s in node.body] == ["Assign", "Return"]


def test_line_cache_route_for_a_method():
    source = "class C:\n    def m(self, a):\n        return a\n\n    def n(self):\n        return 0\n"
    cls = _exec_source(source, "<kx-test-method>")["C"]
    method = _without_host_source(cls.m)
    node, lines, filename = extract_function_source_and_ast(method)
    assert lines == ["def m(self, a):", "    return a"] and node.name == "m" and filename is None


def test_line_cache_route_first_line_beyond_cached_text():
    gen = _without_host_source(_exec_source("\n\n\ndef late(a):\n    return a\n", "<kx-test-late>")["late"])
    linecache.cache["<kx-test-late>"] = (1, None, ["x = 1\n"], "<kx-test-late>")
    with pytest.raises(ValueError) as info:
        extract_function_source_and_ast(gen)
    assert str(info.value).startswith("Cannot extract source code for function 'late'. Function appears to be "
                                      "dynamically created (filename: <kx-test-late>).")
    assert isinstance(info.value.__context__, TypeError)


def test_generated_source_found_by_host_lookup_has_no_filename():
    ns = _exec_source("def gen2(a):\n    return a\n", "<kx-test-gen2>")
    node, lines, filename = extract_function_source_and_ast(ns["gen2"])
    assert filename is None and lines == ["def gen2(a):", "    return a"]


def test_uncached_string_source_gets_the_four_line_message():
    ns = _exec_source("def lost(a):\n    return a\n", "<string>", cache=False)
    with pytest.raises(ValueError) as info:
        extract_function_source_and_ast(ns["lost"])
    assert str(info.value).split("\n") == [
        "Cannot extract source code for function 'lost'. Function appears to be dynamically created "
        "(filename: <string>). To support exec'd functions, populate linecache before calling exec:",
        "  import linecache",
        "  linecache.cache[filename] = (len(source), None, source.splitlines(True), filename)",
        "  exec(compile(source, filename, 'exec'), namespace)",
    ]
    assert isinstance(info.value.__context__, OSError) and info.value.__cause__ is None


EXEC_REMEDY = exec_remedy("gone")


@pytest.mark.parametrize("change, message", [
    (Path.unlink, {
        "run": "Cannot read function 'gone': the file it was defined in, '{path}', no longer exists (it was deleted or "
               "moved after the function was defined). Put the file back, or import its module from where it is now, "
               "then compile the function.",
        "exec": "Cannot read function 'gone': its code names the file '{path}', and no file of that name exists, nor "
                f"does the line cache hold text under that name. {NOT_RUN}: it was made from text compiled under that "
                f"name, as exec does. {EXEC_REMEDY}"}),
    (lambda path: path.write_text("x = 1\n"), {
        "run": "Cannot read function 'gone': its file '{path}' no longer holds it: the function begins at line 3, and "
               "the file now has 1 line(s). The file changed after the function was defined: import its module again "
               "(or restart Python), then compile it.",
        "exec": "Cannot read function 'gone': its code begins at line 3 of '{path}', and that file has 1 line(s). "
                f"{NOT_RUN}: it was made from other text compiled under the file's name, as exec does. {EXEC_REMEDY}"}),
    (lambda path: path.write_text(""), {
        "run": "Cannot read function 'gone': its file '{path}' no longer holds it: the function begins at line 3, and "
               "the file now has 0 line(s). The file changed after the function was defined: import its module again "
               "(or restart Python), then compile it.",
        "exec": "Cannot read function 'gone': its code begins at line 3 of '{path}', and that file has 0 line(s). "
                f"{NOT_RUN}: it was made from other text compiled under the file's name, as exec does. {EXEC_REMEDY}"}),
], ids=["deleted", "shortened", "emptied"])
@pytest.mark.parametrize("made_by", ["run", "exec"])
def test_a_function_whose_file_no_longer_holds_it_is_refused_with_the_file_and_the_cause(change, message, made_by,
                                                                                          tmp_path):
    # Run as a file is (its namespace names the file as its __file__), the
    # file changed after the function was defined; made by exec from the
    # file's text in a namespace of its own, the function never had the file.
    path = tmp_path / "gone.py"
    path.write_text("x = 1\n\ndef gone(a):\n    return a\n")
    ns = {"__file__": str(path)} if made_by == "run" else {}
    exec(compile(path.read_text(), str(path), "exec"), ns)
    change(path)
    linecache.checkcache(str(path))
    with pytest.raises(ValueError) as info:
        extract_function_source_and_ast(ns["gone"])
    assert str(info.value) == message[made_by].format(path=path)
    assert isinstance(info.value.__context__, OSError)


def _failing_lookup(error):
    def getsource(obj):
        raise error
    return getsource


@pytest.mark.parametrize("extract", [extract_function_source_and_ast, extract_function_ast])
def test_other_failures_of_the_host_source_lookup_propagate(monkeypatch, extract):
    extract(sources.top_level)  # the lookup has been used before it is replaced
    monkeypatch.setattr(inspect, "getsource", _failing_lookup(RuntimeError("lookup broke")))
    with pytest.raises(RuntimeError, match="lookup broke"):
        extract(sources.top_level)


@pytest.mark.parametrize("error", [OSError("no source"), TypeError("not a source object")])
def test_source_lookup_failure_of_a_file_function_is_refused(monkeypatch, error):
    extract_function_source_and_ast(sources.top_level)
    monkeypatch.setattr(inspect, "getsource", _failing_lookup(error))
    with pytest.raises(ValueError) as info:
        extract_function_source_and_ast(sources.top_level)
    assert str(info.value) == NOT_IN_FILE.format("top_level")
    assert info.value.__context__ is error


def test_short_variant_converts_only_os_errors_of_the_host_lookup(monkeypatch):
    monkeypatch.setattr(inspect, "getsource", _failing_lookup(OSError("no source")))
    with pytest.raises(ValueError) as info:
        extract_function_ast(sources.top_level)
    assert str(info.value) == NOT_IN_FILE.format("top_level")
    monkeypatch.setattr(inspect, "getsource", _failing_lookup(TypeError("not a source object")))
    with pytest.raises(TypeError, match="not a source object"):
        extract_function_ast(sources.top_level)


def test_line_cache_route_after_a_failed_host_lookup(monkeypatch):
    source = "x = 1\n\ndef cached(a):\n    b = a\n    return b\n\ny = 2\n"
    cached = _exec_source(source, "<kx-test-cached>")["cached"]
    monkeypatch.setattr(inspect, "getsource", _failing_lookup(OSError("no source")))
    node, lines, filename = extract_function_source_and_ast(cached)
    assert lines == ["def cached(a):", "    b = a", "    return b"] and node.name == "cached"
    assert filename is None


@pytest.mark.parametrize("extract", [extract_function_source_and_ast, extract_function_ast])
@pytest.mark.parametrize("obj, what", [(object(), "an object of type 'object'"), (None, "None"),
                                       (42, "an object of type 'int'")])
def test_object_that_is_no_function_is_a_type_error(extract, obj, what):
    with pytest.raises(TypeError) as info:
        extract(obj)
    assert str(info.value) == "Expected a function defined with 'def', got " + what


def test_class_of_generated_text_without_cached_lines(monkeypatch):
    """A class has no code object to give its first line: with no lines in the
    cache for its "<...>" file it gets the four-line message."""
    module = types.ModuleType("kx_generated_classes")
    module.__file__ = "<kx-test-classes>"
    monkeypatch.setitem(sys.modules, module.__name__, module)
    exec(compile("class Gen:\n    def m(self):\n        return 0\n", "<kx-test-classes>", "exec"), module.__dict__)
    with pytest.raises(ValueError) as info:
        extract_function_source_and_ast(module.Gen)
    assert str(info.value).startswith("Cannot extract source code for function 'Gen'. Function appears to be "
                                      "dynamically created (filename: <kx-test-classes>).")


@pytest.mark.parametrize(
    "source, message",
    [
        ("async def f():\n    pass\n", "Expected FunctionDef node, got AsyncFunctionDef"),
        ("class C:\n    pass\n", "Expected FunctionDef node, got ClassDef"),
        ("x = 1\n", "Expected FunctionDef node, got Assign"),
        ("def f():\n    pass\ndef g():\n    pass\n", "Expected single function definition, got 2 statements"),
        ("", "Expected single function definition, got 0 statements"),
    ],
)
def test_from_source_refusals(source, message):
    with pytest.raises(ValueError) as info:
        extract_function_ast_from_source(source, "f")
    assert str(info.value) == message


def test_from_source_syntax_error():
    with pytest.raises(ValueError) as info:
        extract_function_ast_from_source("def f(:\n    pass\n", "f")
    text = str(info.value)
    assert text.startswith("Invalid function syntax: ")
    assert isinstance(info.value.__context__, SyntaxError)
    assert text == "Invalid function syntax: " + str(info.value.__context__)


def test_from_source_nested():
    source = "def outer():\n    def f():\n        def f():\n            pass\n    return f\n"
    node = extract_function_ast_from_source(source, "f", is_nested=True)
    assert node.lineno == 2
    with pytest.raises(ValueError) as info:
        extract_function_ast_from_source(source, "missing", True)
    assert str(info.value) == "Cannot find nested function 'missing' in source"


def test_find_nested_function_skips_async_and_lambdas():
    tree = ast.parse("async def f():\n    def f():\n        pass\nf = lambda: 0\n")
    assert _find_nested_function(tree, "f").lineno == 2
    assert _find_nested_function(tree, "g") is None


def test_extract_method_from_dataclass():
    method, node, lines, filename = extract_method_from_dataclass(sources.Box, "scaled")
    assert method is sources.Box.scaled and node.name == "scaled" and filename == sources.__file__
    inherited = extract_method_from_dataclass(sources.SubBox, "scaled")
    assert inherited[0] is sources.Box.scaled


@pytest.mark.parametrize(
    "name, message",
    [
        ("missing", "Method 'missing' not found on dataclass 'Box'"),
        ("label", "Attribute 'label' on dataclass 'Box' is not callable"),
        ("__class__", "Method '__class__' on dataclass 'Box' does not have __code__ attribute"),
    ],
)
def test_extract_method_refusals(name, message):
    with pytest.raises(ValueError) as info:
        extract_method_from_dataclass(sources.Box, name)
    assert str(info.value) == message


def test_builtin_name_table():
    assert len(_BUILTIN_FUNCTIONS) == 37
    assert {"print", "len", "sum", "super", "zip", "True", "None"} <= _BUILTIN_FUNCTIONS
    assert not {"round", "iter", "next", "hash", "id", "callable"} & _BUILTIN_FUNCTIONS
    assert all(hasattr(builtins, name) for name in _BUILTIN_FUNCTIONS)


def test_find_function_calls_in_a_model_function():
    node = extract_function_ast(sources.calls_things)
    user, builtin = find_function_calls(node)
    assert user == {"total", "math_sqrt", "g", "f", "make", "round", "clone", "Point", "inner_lambda_call",
                    "nested_call"}
    assert builtin == {"print", "len", "sum"}


@pytest.mark.parametrize(
    "source, user, builtin",
    [
        ("print(len(xs))", set(), {"print", "len"}),
        ("total(math.sqrt(g(x)))", {"total", "g"}, set()),
        ("obj.update(f(1))", {"f"}, set()),
        ("make()(x)", {"make"}, set()),
        ("xs[0](h(1))", {"h"}, set()),
        ("x = 1", set(), set()),
    ],
)
def test_find_function_calls_expressions(source, user, builtin):
    assert find_function_calls(ast.parse(source)) == (user, builtin)


def test_find_function_calls_covers_signature_parts():
    source = textwrap.dedent("""
        @deco(1)
        def f(x: Annotated[int, Rank(2)] = default_of()) -> ret_ann():
            pass
    """)
    user, builtin = find_function_calls(ast.parse(source).body[0])
    assert user == {"deco", "Rank", "default_of", "ret_ann"} and builtin == set()


def test_find_function_calls_walks_a_tree_of_any_depth():
    node = ast.Name(id="a")
    for _ in range(60_000):
        node = ast.BinOp(left=node, op=ast.Add(), right=ast.Call(func=ast.Name(id="g"), args=[], keywords=[]))
    node = ast.BinOp(left=node, op=ast.Add(), right=ast.Call(func=ast.Name(id="len"), args=[], keywords=[]))
    assert find_function_calls(node) == ({"g"}, {"len"})


def test_visitor_forms_agree_with_the_searches():
    tree = ast.parse("def outer():\n    def f():\n        g(len(h()))\n        def f():\n            k()\n"
                     "    obj.m(f())\n")
    finder = FunctionFinder("f")
    finder.visit(tree)
    assert isinstance(finder, ast.NodeVisitor) and finder.found is _find_nested_function(tree, "f") is not None
    assert finder.found.lineno == 2
    missing = FunctionFinder("nowhere")
    missing.visit(tree)
    assert missing.found is None
    calls = CallFinder()
    calls.visit(tree)
    assert (calls.user_calls, calls.builtin_calls) == find_function_calls(tree) == ({"g", "h", "k", "f"}, {"len"})
