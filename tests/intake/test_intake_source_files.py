"""A function's file is read by the front end itself, with the host's meaning.

The line cache holds afterwards exactly what the host's own line cache would
have put there (bytes decoded as the host's tokenizer decodes a source file,
split as a text file's readlines splits them, with the file's size and time),
an entry the cache holds already is read as the host reads it, and a lookup
replaced at run time is called as it is. No file function of the host runs
while a function's text is read.
"""

import ast
import importlib.util
import io
import linecache
import os
import sys
import tokenize

import pytest

from kestrix.interpreter.ast_extraction import extract_function_source_and_ast
from kestrix.program import Program

BODY = "def f(x: int) -> int:\n    # note\n    y = x + 1\n    return y\n"

# File contents, as bytes, each holding the function `f` above in some dress.
CONTENTS = {
    "lf": BODY.encode(),
    "crlf": BODY.replace("\n", "\r\n").encode(),
    "cr": BODY.replace("\n", "\r").encode(),
    "mixed endings": b"def f(x: int) -> int:\r\n    # note\r    y = x + 1\n    return y\r\n",
    "no final newline": BODY.rstrip("\n").encode(),
    # A form feed, a line separator and a next-line character end no line of a
    # text file (str.splitlines would split at each).
    "separators inside lines": ("def f(x: int) -> int:\n    \x0c# note \u2028 \x85 \x1c\n    y = x + 1\n"
                                "    return y\n").encode(),
    "latin-1 coding line": b"# -*- coding: latin-1 -*-\n" + BODY.replace("note", "caf\xe9").encode("latin-1"),
    "coding line second": b"#!/usr/bin/env python3\n# coding=cp1252\n" + BODY.replace("note", "\u20ac").encode("cp1252"),
    "utf-8 BOM": b"\xef\xbb\xbf" + BODY.replace("note", "\u00e9t\u00e9").encode(),
    "blank lines at the end": (BODY + "\n\n   \n").encode(),
}


def load(path, name):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


@pytest.fixture
def model_file(tmp_path, monkeypatch):
    """Writes the bytes as a module's file and imports it; the module and the
    line cache's entry for the file go when the test ends."""
    monkeypatch.setattr(sys, "dont_write_bytecode", True)
    made = []

    def write(data, name="kx_source_file_model"):
        path = str(tmp_path / f"{name}.py")
        with open(path, "wb") as f:
            f.write(data)
        module = load(path, name)
        linecache.cache.pop(path, None)
        made.append((name, path))
        return module, path

    yield write
    for name, path in made:
        sys.modules.pop(name, None)
        linecache.cache.pop(path, None)


@pytest.mark.parametrize("data", list(CONTENTS.values()), ids=list(CONTENTS))
def test_the_line_cache_holds_what_the_hosts_own_would(model_file, data):
    module, path = model_file(data)
    node, lines, filename = extract_function_source_and_ast(module.f)
    assert filename == path
    assert node.name == "f" and [type(s).__name__ for s in node.body] == ["Assign", "Return"]
    assert lines == ["def f(x: int) -> int:", *lines[1:]] and lines[-1] == "    return y"
    ours = linecache.cache.pop(path)
    host_lines = linecache.getlines(path, module.__dict__)
    assert ours == linecache.cache[path]
    assert ours[2] == host_lines


def test_a_file_that_does_not_decode_leaves_the_line_cache_as_the_host_would(model_file):
    module, path = model_file(b"# coding: ascii\n" + BODY.encode())
    with open(path, "ab") as f:
        f.write(b"# \xff\n")
    with pytest.raises(ValueError, match="codec can't decode"):
        extract_function_source_and_ast(module.f)
    assert path not in linecache.cache
    assert linecache.getlines(path) == []


def test_an_empty_file_is_held_in_the_line_cache_as_the_host_holds_it(model_file):
    # Python 3.13's line cache holds an empty file as one empty line, those
    # before it as no line; either way the function's code names a line the
    # file does not hold.
    _, path = model_file(b"")
    namespace = {}
    exec(compile(BODY, path, "exec"), namespace)  # noqa: S102 -- text compiled under the file's name
    with pytest.raises(ValueError, match="Cannot read function 'f'"):
        extract_function_source_and_ast(namespace["f"])
    ours = linecache.cache.pop(path)
    assert ours[2] == (["\n"] if sys.version_info >= (3, 13) else [])
    linecache.updatecache(path)
    assert ours == linecache.cache[path]


@pytest.mark.parametrize("kept_size, kept_time, expected", [
    ("same", "same", "x + 2"),    # a file's entry holds while its size and time match
    ("same", "other", "x + 1"),   # else the file is read again: another time,
    ("other", "same", "x + 1"),   # or another size
    ("other", "none", "x + 2"),   # an entry without a time is text a loader gave
])
def test_an_entry_the_cache_holds_is_read_as_the_host_reads_it(model_file, kept_size, kept_time, expected):
    module, path = model_file(BODY.encode())
    linecache.updatecache(path, module.__dict__)
    size, mtime, _, fullname = linecache.cache[path]
    held = BODY.replace("x + 1", "x + 2").splitlines(True)
    entry = ({"same": size, "other": size + 1}[kept_size],
             {"same": mtime, "other": mtime - 10, "none": None}[kept_time], held, fullname)
    # The host's own check of the entry drops it where the file is read again.
    linecache.cache[path] = entry
    linecache.checkcache(path)
    assert (path in linecache.cache) == (expected == "x + 2")
    linecache.cache[path] = entry
    node, _, _ = extract_function_source_and_ast(module.f)
    assert expected in ast.unparse(node)


def test_a_replaced_line_cache_is_called_as_it_is(model_file, monkeypatch):
    module, path = model_file(BODY.encode())
    asked = []
    host_getlines, host_checkcache = linecache.getlines, linecache.checkcache

    def getlines(filename, module_globals=None):
        asked.append(("getlines", filename))
        return host_getlines(filename, module_globals)

    def checkcache(filename=None):
        asked.append(("checkcache", filename))
        return host_checkcache(filename)

    monkeypatch.setattr(linecache, "getlines", getlines)
    monkeypatch.setattr(linecache, "checkcache", checkcache)
    node, _, _ = extract_function_source_and_ast(module.f)
    assert node.name == "f"
    assert ("getlines", path) in asked and ("checkcache", path) in asked


def test_a_cold_request_runs_none_of_the_hosts_file_functions(model_file):
    module, path = model_file((BODY + "\n\ndef g(x: int) -> int:\n    return no_such_name\n").encode())
    watched_c = {os.stat, os.lstat, os.open, io.open, os.fspath}
    watched_py = {f.__code__ for f in (linecache.updatecache, linecache.checkcache, linecache.getlines,
                                       os.path.exists, os.path.getsize, tokenize.open)}
    seen = []

    def hook(frame, event, arg):
        if (event == "c_call" and arg in watched_c) or (event == "call" and frame.f_code in watched_py):
            seen.append(arg if event == "c_call" else frame.f_code.co_name)

    program = Program()
    sys.setprofile(hook)
    try:
        program.compile(module.f)
        with pytest.raises(ValueError, match="no_such_name"):
            Program().compile(module.g)
    finally:
        sys.setprofile(None)
    assert seen == []
    assert linecache.cache[path][2] == linecache.updatecache(path, module.__dict__)


@pytest.mark.parametrize("same_program", [True, False])
@pytest.mark.parametrize("gone", ["folder", "undecodable"])
def test_a_file_that_gave_no_text_in_a_request_is_read_again_by_the_next(model_file, gone, same_program):
    # The answer of a read that gave no text holds for its own request only.
    module, path = model_file(BODY.encode())
    os.unlink(path)
    if gone == "folder":
        os.mkdir(path)
    else:
        with open(path, "wb") as f:
            f.write(BODY.encode() + b"# \xff\n")
    program = Program()
    with pytest.raises(ValueError, match="^Cannot (extract source code for|read) function 'f'"):
        program.compile(module.f)
    if gone == "folder":
        os.rmdir(path)
    with open(path, "wb") as f:
        f.write(BODY.encode())
    assert (program if same_program else Program()).compile(module.f) == ["f$Int"]
