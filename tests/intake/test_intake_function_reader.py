"""Intake reads a plain function's source into the host's syntax tree without
the host's parser: the tree must be the one `ast.parse` gives, node for node
(classes, namespace order, positions, leaf values and their types, the host's
own operator and context objects). Text the reader does not cover is left to
the host, and text the host refuses is never read."""

import ast
import gc
import os
import random
import sys
import textwrap
from pathlib import Path

import pytest

from kestrix.interpreter.ast_extraction import (
    _function_reader_in_use, _read_function_tree, extract_function_source_and_ast)

REPO = Path(__file__).resolve().parents[2]
SHARED = (ast.expr_context, ast.operator, ast.unaryop, ast.cmpop, ast.boolop)


def difference(mine, host, path="tree"):
    """Where two trees first differ, or None."""
    if type(mine) is not type(host):
        return f"{path}: {type(mine).__name__} vs {type(host).__name__}"
    if isinstance(mine, list):
        if len(mine) != len(host):
            return f"{path}: {len(mine)} vs {len(host)} items"
        for i, (a, b) in enumerate(zip(mine, host)):
            found = difference(a, b, f"{path}[{i}]")
            if found:
                return found
        return None
    if isinstance(mine, ast.AST):
        if isinstance(mine, SHARED):
            return None if mine is host else f"{path}: not the host's own {type(mine).__name__}"
        if list(vars(mine)) != list(vars(host)):
            return f"{path}: fields {list(vars(mine))} vs {list(vars(host))}"
        for key in vars(mine):
            found = difference(getattr(mine, key), getattr(host, key), f"{path}.{key}")
            if found:
                return found
        return None
    return None if mine == host else f"{path}: {mine!r} vs {host!r}"


def read_as_host(source):
    tree = _read_function_tree(source)
    assert tree is not None, f"not read:\n{source}"
    assert difference(tree, ast.parse(source)) is None
    return tree


pytestmark = pytest.mark.skipif(not _function_reader_in_use(), reason="the reader is not in use on this host")


def test_the_reader_is_in_use_on_the_supported_host():
    assert sys.version_info[:2] != (3, 11) or _function_reader_in_use()


COVERED = {
    "signature": "def f(a: int, b: list[float], c: 'Q' = None, d=2.5,) -> tuple[int, float]:\n    return a, d\n",
    "docstring with non-ASCII text": 'def f():\n    """Kosten \u00fcber \u2192 Zeit.\n\n    More."""\n    pass\n',
    "operators and precedence": "def f(a, b):\n    return -a ** 2 + b * 3 // 4 % 5 - (a << 1 >> 2) | a ^ b & ~a @ b\n",
    "comparisons and logic": (
        "def f(a, b, c):\n"
        "    return not a < b <= c != a and b is not None or a in c and b not in c and a is b\n"),
    "assignments": (
        "def f(q):\n"
        "    x: int = 0\n    (y): float\n    q.n.m[0, 1] = x = [1, 2.0, 3e5, .5, 'a', \"b\", ..., True, ()]\n"
        "    a, b = b, a,\n    x += 1\n    x //= 2\n    x **= 2\n    q.n -= 1\n"),
    "branches and loops": (
        "def f(xs: list[int]) -> int:\n"
        "    total = 0\n"
        "    for i, x in enumerate(xs):\n"
        "        if x > 3:\n            break\n"
        "        elif x < 0:\n            continue\n"
        "        else:\n            total += x if i else -x\n"
        "    else:\n        total = 1\n"
        "    while total > 10:  # shrink\n\n        total = total // 2\n"
        "    else:\n        assert total >= 0, 'negative'\n"
        "    return total\n"),
    "calls over several lines": (
        "def f(q):\n"
        "    v = g(\n        q,  # the queue\n        size=len(q.items),\n        scale=(2),\n    )\n"
        "    (h)(v)[0].w(k=1)\n    return v\n"),
    "deep nesting": "def f(a):\n    if a:\n        if a:\n            if a:\n                return ((((a))))\n    return 0\n",
    "large integer": "def f():\n    return 123456789012345678901234567890\n",
    "placeholder body": "def f() -> int:\n    ...\n",
    "escapes": "def f():\n    print('a\\n\\t\\r\\\\', \"\\\"q\\\"\", '\\'', \'\'\'it\\\'s\'\'\')\n",
}


@pytest.mark.parametrize("source", COVERED.values(), ids=COVERED.keys())
def test_covered_source_reads_as_the_host_reads_it(source):
    read_as_host(source)


LEFT_TO_HOST = {
    "tab indentation": "def f():\n\treturn 1\n",
    "slice": "def f(a):\n    return a[1:2]\n",
    "comprehension": "def f(a):\n    return [x for x in a]\n",
    "generator argument": "def f(a):\n    return sum(x for x in a)\n",
    "f-string": "def f(a):\n    return f'{a}'\n",
    "hexadecimal escape": "def f():\n    return 'a\\x41'\n",
    "octal escape": "def f():\n    return 'a\\0'\n",
    "unicode escape": "def f():\n    return 'a\\u00e9'\n",
    "escape of a lone surrogate": "def f(x):\n    assert x, '\\ud800'\n",
    "escaped line end": "def f():\n    return 'a\\\nb'\n",
    "implicit concatenation": "def f():\n    return 'a' 'b'\n",
    "lambda": "def f():\n    return lambda: 1\n",
    "walrus": "def f(a):\n    if (b := a):\n        return b\n",
    "semicolon": "def f(a):\n    a = 1; return a\n",
    "statement after colon": "def f(a):\n    if a: return 1\n    return 2\n",
    "starred argument": "def f(a):\n    return g(*a)\n",
    "keyword-only parameter": "def f(*, a):\n    return a\n",
    "nested function": "def f():\n    def g():\n        return 1\n    return g\n",
    "hexadecimal": "def f():\n    return 0x1F\n",
    "digit separators": "def f():\n    return 1_000\n",
    "imaginary": "def f():\n    return 1j\n",
    "backslash continuation": "def f(a):\n    return a + \\\n        1\n",
    "name beyond ASCII": "def f(\u00e4):\n    return \u00e4\n",
    "dict display": "def f():\n    return {}\n",
    "match statement": "def f(a):\n    match a:\n        case 1:\n            return 1\n",
    "decorator": "@g\ndef f():\n    return 1\n",
    "two definitions": "def f():\n    return 1\ndef g():\n    return 2\n",
}


@pytest.mark.parametrize("source", LEFT_TO_HOST.values(), ids=LEFT_TO_HOST.keys())
def test_uncovered_source_is_left_to_the_host(source):
    assert _read_function_tree(source) is None


REFUSED_BY_HOST = {
    "bracketed target annotated outside its brackets": "def f(k):\n    (k).v: int = 1\n",
    "subscript of a bracketed target annotated": "def f(k):\n    (k)[0]: int = 1\n",
    "literal assigned": "def f():\n    1 = x\n",
    "keyword as a name": "def f():\n    return class\n",
    "keyword argument after a bracket": "def f():\n    return g((a)=1)\n",
    "positional after keyword": "def f():\n    return g(a=1, b)\n",
    "unbalanced bracket": "def f():\n    return (1\n",
    "inconsistent dedent": "def f():\n    if a:\n            x = 1\n        y = 2\n",
    "empty body": "def f():\n",
    "ternary without else": "def f(a):\n    return a if a\n",
    "leading zeros": "def f():\n    return 007\n",
}


@pytest.mark.parametrize("source", REFUSED_BY_HOST.values(), ids=REFUSED_BY_HOST.keys())
def test_source_the_host_refuses_is_not_read(source):
    with pytest.raises(SyntaxError):
        ast.parse(source)
    assert _read_function_tree(source) is None


@pytest.mark.parametrize("expression", [
    "-" * 100_000 + "1", "(" * 5000 + "1" + ")" * 5000, "not " * 50_000 + "a", "a ** " * 50_000 + "a",
    "1 if a else " * 50_000 + "2"], ids=["unary", "brackets", "not", "power", "conditional"])
def test_deep_nesting_is_left_to_the_host(expression):
    assert _read_function_tree(f"def f(a):\n    return {expression}\n") is None


def test_deep_blocks_are_left_to_the_host():
    lines = ["def f(a):"] + [" " * (4 * depth) + "if a:" for depth in range(1, 300)] + [" " * 1200 + "pass"]
    assert _read_function_tree("\n".join(lines) + "\n") is None


def test_not_text_is_left_to_the_host():
    assert _read_function_tree(None) is None
    assert _read_function_tree(b"def f():\n    pass\n") is None


def test_text_without_a_utf8_form_is_left_to_the_host():
    # A lone surrogate character (not its escape) has no UTF-8 form.
    assert _read_function_tree("def f(x):\n    assert x, '\ud800'\n") is None


@pytest.mark.parametrize("source, value", [
    ("def f(x):\n    assert x, '\\ud800'\n", "\ud800"),
    ("def f(x):\n    assert x, 'gr\\u00f6\\xdfe \\udfff'\n", "gr\u00f6\u00dfe \udfff"),
    ("def f(x):\n    assert x, '\\\\ud800'\n", "\\ud800"),
])
def test_a_function_with_escapes_is_read_into_the_hosts_tree(source, value, tmp_path):
    path = tmp_path / "escapes.py"
    path.write_text(source, encoding="utf-8")
    namespace = {}
    exec(compile(source, str(path), "exec"), namespace)
    tree, _, _ = extract_function_source_and_ast(namespace["f"])
    assert difference(tree, ast.parse(source).body[0]) is None
    assert tree.body[0].msg.value == value


def corpus():
    """Every undecorated function defined in the project's examples and tests, dedented."""
    found = []
    for folder in (REPO / "examples", REPO / "tests"):
        for dirpath, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith(".py"):
                    continue
                text = Path(dirpath, name).read_text(encoding="utf-8")
                try:
                    tree = ast.parse(text)
                except SyntaxError:
                    continue
                lines = text.splitlines(keepends=True)
                for node in ast.walk(tree):
                    if isinstance(node, ast.FunctionDef) and not node.decorator_list:
                        found.append(textwrap.dedent("".join(lines[node.lineno - 1:node.end_lineno])))
    return found


def test_every_project_function_the_reader_covers_reads_as_the_host_reads_it():
    sources = corpus()
    read = 0
    for source in sources:
        tree = _read_function_tree(source)
        if tree is not None:
            read += 1
            assert difference(tree, ast.parse(source)) is None, source
    # Most model functions are covered, or the reader would not pay for itself.
    assert read > len(sources) // 2


def test_mutated_sources_are_read_as_the_host_reads_them_or_left_to_it():
    """Random edits of real functions: whatever the reader accepts, the host
    accepts too and parses into the same tree."""
    rng = random.Random(7)
    sources = corpus()
    pieces = list(" \n()[],:.=+-*<>!&|~'\"#\\019abxe_") + [
        "if ", "else", "not ", " in ", "is ", "and ", "\n    ", "\n        ", ":=", "**", "->", "elif ",
        "for ", "return ", "1.5", "...", "\u00e9"]
    accepted = 0
    for _ in range(3000):
        source = rng.choice(sources)
        for _ in range(rng.randint(1, 3)):
            at = rng.randrange(len(source) + 1)
            roll = rng.random()
            if roll < 0.4:
                source = source[:at] + rng.choice(pieces) + source[at:]
            elif roll < 0.7:
                source = source[:at] + source[at + rng.randint(1, 4):]
            else:
                start = rng.randrange(len(source) + 1)
                source = source[:at] + source[start:start + rng.randint(1, 8)] + source[at:]
        tree = _read_function_tree(source)
        if tree is None:
            continue
        accepted += 1
        assert difference(tree, ast.parse(source)) is None, source
    assert accepted > 100


def test_the_readers_trees_are_out_of_the_collectors_sight():
    # A tree holds no cycle and lives as long as its program: the collector
    # would walk it in every generation and free nothing. The host's shared
    # context and operator objects are the host's, and stay as they are.
    tree = read_as_host(textwrap.dedent("""\
        def f(x: int, ys: list[int]) -> int:
            y = x + 1
            a, [b, c] = y, [y, -y]
            ys[0] = a if b < c else c
            for z in ys:
                y += z
            return y
        """))
    held = []
    for node in ast.walk(tree):
        if not isinstance(node, SHARED):
            held += [node, vars(node)] + [v for v in vars(node).values() if isinstance(v, list)]
    assert len(held) > 50
    assert [obj for obj in held if gc.is_tracked(obj)] == []
