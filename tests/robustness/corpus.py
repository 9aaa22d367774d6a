"""Inputs for robustness runs: functions and classes of the standard library
that nobody here wrote, and generated Morvel models with random mutations.

Used by the robustness test in the suite (a fixed sample) and by
``scripts/fuzz`` (everything, in worker processes).
"""

from __future__ import annotations

import ast
import contextlib
import importlib
import importlib.util
import inspect
import io
import pkgutil
import random
import re
import sys
import warnings
from pathlib import Path
from typing import Any, Callable, Iterator

# Modules never imported: they open windows or browsers, print on import, or
# run a program of their own.
SKIPPED_MODULES = {
    "antigravity", "this", "idlelib", "tkinter", "turtle", "turtledemo", "__main__", "ensurepip", "pydoc_data",
    "lib2to3", "__hello__", "__phello__", "_pyrepl", "pty", "tty", "curses", "test",
}

# Pure-Python standard-library modules present on every supported version:
# the robustness test samples these.
CI_MODULES = [
    "abc", "argparse", "ast", "base64", "bisect", "calendar", "cmd", "codecs", "collections", "colorsys",
    "configparser", "contextlib", "copy", "csv", "dataclasses", "datetime", "difflib", "dis", "email.message",
    "email.utils", "email._header_value_parser", "enum", "filecmp", "fnmatch", "fractions", "ftplib", "functools",
    "getopt", "gettext", "glob", "gzip", "heapq", "hmac", "html", "html.parser", "http.client", "http.cookiejar",
    "imaplib", "inspect", "ipaddress", "json.decoder", "json.encoder", "logging", "logging.handlers", "mailbox",
    "mimetypes", "netrc", "numbers", "operator", "optparse", "pathlib", "pickle", "pickletools", "pkgutil",
    "platform", "plistlib", "poplib", "pprint", "pydoc", "queue", "quopri", "random", "re", "reprlib", "sched",
    "selectors", "shlex", "shutil", "smtplib", "socketserver", "statistics", "string", "subprocess", "tarfile",
    "tempfile", "textwrap", "threading", "timeit", "tokenize", "trace", "traceback", "typing", "unittest.case",
    "unittest.mock", "urllib.parse", "urllib.request", "uuid", "warnings", "wave", "weakref", "zipfile",
]

# TypeErrors the front end documents: a class that is no dataclass, a forward
# reference that cannot be resolved, an entry point handed no function.
DOCUMENTED_TYPE_ERRORS = re.compile(
    r" is not a dataclass$|^Unable to resolve a forward reference while inspecting |"
    r"^Expected a function defined with 'def', got |^Expected a dataclass, got ")


def is_documented(exc: BaseException) -> bool:
    """A refusal the front end documents, with a message."""
    if type(exc) is ValueError or (isinstance(exc, ValueError) and type(exc).__module__ == "builtins"
                                   and not isinstance(exc, UnicodeError)):
        return bool(str(exc).strip())
    if type(exc) is TypeError:
        return bool(DOCUMENTED_TYPE_ERRORS.search(str(exc)))
    return False


@contextlib.contextmanager
def _quiet() -> Iterator[None]:
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()), \
            warnings.catch_warnings():
        warnings.simplefilter("ignore")
        yield


def import_module(name: str) -> Any:
    """The module, or None when it cannot be imported here."""
    if name.split(".")[0] in SKIPPED_MODULES - {"test"} or name == "test.__main__":
        return None
    try:
        with _quiet():
            return importlib.import_module(name)
    except BaseException:  # noqa: BLE001 - any failure means "not available here"
        return None


def stdlib_module_names(with_submodules: bool, with_tests: bool = False) -> list[str]:
    """Every standard-library module name, submodules of packages included when
    asked, and the standard library's own test package when asked."""
    skipped = SKIPPED_MODULES - {"test"} if with_tests else SKIPPED_MODULES
    names = sorted(n for n in sys.stdlib_module_names if n not in skipped)
    if with_tests:
        names.append("test")
    return with_submodules_of(names, skipped) if with_submodules else names


def with_submodules_of(names: list[str], skipped: set[str] = SKIPPED_MODULES) -> list[str]:
    """The modules named and every submodule of the packages among them."""
    found = set(names)
    for name in names:
        module = import_module(name)
        path = getattr(module, "__path__", None)
        if not path:
            continue
        try:
            with _quiet():
                for info in pkgutil.walk_packages(path, prefix=name + ".", onerror=lambda _: None):
                    if not any(part in skipped or part == "__main__" for part in info.name.split(".")):
                        found.add(info.name)
        except BaseException:  # noqa: BLE001
            continue
    return sorted(found)


def objects_of(module: Any) -> list[tuple[str, Any]]:
    """(label, object) for the functions and classes a module defines, and the
    functions its classes define, in name order."""
    out: list[tuple[str, Any]] = []
    module_name = getattr(module, "__name__", "?")
    for name, obj in sorted(vars(module).items(), key=lambda kv: str(kv[0])):
        if getattr(obj, "__module__", None) != module_name:
            continue
        if inspect.isfunction(obj):
            out.append((f"{module_name}.{name}", obj))
        elif isinstance(obj, type):
            out.append((f"{module_name}.{name}", obj))
            for attr, member in sorted(vars(obj).items(), key=lambda kv: str(kv[0])):
                if isinstance(member, (staticmethod, classmethod)):
                    member = member.__func__
                if inspect.isfunction(member):
                    out.append((f"{module_name}.{name}.{attr}", member))
    return out


def sample(items: list[Any], count: int, seed: int) -> list[Any]:
    if len(items) <= count:
        return list(items)
    return random.Random(seed).sample(items, count)


# -- checking one object -----------------------------------------------------

def check_object(obj: Any) -> str:
    """Hands `obj` to a fresh program (and a class to a fresh class registry)
    and returns "compiled" or "refused"; raises AssertionError when the front
    end answers with anything but a documented refusal, or when compiling a
    refused function again in the same program does not give the same refusal."""
    from kestrix.interpreter.dataclass_registry import DataclassRegistry
    from kestrix.program import Program

    if isinstance(obj, type):
        try:
            DataclassRegistry().add_dataclasses([obj])
        except Exception as exc:  # noqa: BLE001 - judged below
            _assert_documented(exc, obj)
    prog = Program()
    try:
        prog.compile(obj)
    except Exception as exc:  # noqa: BLE001 - judged below
        _assert_documented(exc, obj)
        first = (type(exc), str(exc))
        try:
            prog.compile(obj)
        except Exception as again:  # noqa: BLE001
            assert (type(again), str(again)) == first, f"{obj!r}: refused differently the second time"
        else:
            raise AssertionError(f"{_label(obj)}: refused once, then compiled in the same program")
        assert prog.compiled_functions() == [], f"{_label(obj)}: a refused request left compiled functions"
        return "refused"
    return "compiled"


def _label(obj: Any) -> str:
    return f"{getattr(obj, '__module__', '?')}.{getattr(obj, '__qualname__', type(obj).__name__)}"


def _assert_documented(exc: BaseException, obj: Any) -> None:
    if not is_documented(exc):
        raise AssertionError(f"{_label(obj)}: {type(exc).__qualname__}: {exc}") from exc


# -- generated models --------------------------------------------------------

SCALARS = ["int", "float", "bool"]


class ModelWriter:
    """Writes one Morvel model module: a few dataclasses and functions that
    use one another, mostly inside the language."""

    def __init__(self, rng: random.Random) -> None:
        self.rng = rng
        self.classes: list[tuple[str, list[tuple[str, str]]]] = []
        self.functions: list[tuple[str, list[str], str]] = []

    def write(self) -> str:
        lines = ["from dataclasses import dataclass, field", "import math", ""]
        for k in range(self.rng.randint(0, 2)):
            lines += self.dataclass(f"C{k}")
        for k in range(self.rng.randint(1, 3)):
            lines += self.function(f"f{k}")
        return "\n".join(lines) + "\n"

    def dataclass(self, name: str) -> list[str]:
        fields = []
        for j in range(self.rng.randint(1, 4)):
            choices = SCALARS + ["list[int]", "list[float]"] + [c for c, _ in self.classes]
            fields.append((f"x{j}", self.rng.choice(choices)))
        self.classes.append((name, fields))
        out = ["", "@dataclass", f"class {name}:"]
        for fname, ftype in fields:
            default = ""
            if ftype.startswith("list") and self.rng.random() < 0.3:
                default = " = field(default_factory=list)"
            elif ftype in SCALARS and self.rng.random() < 0.2:
                default = {"int": " = 0", "float": " = 0.0", "bool": " = False"}[ftype]
            out.append(f"    {fname}: {ftype}{default}")
        # Fields without defaults must come first.
        body = out[3:]
        body.sort(key=lambda line: " = " in line)
        return out[:3] + body + [""]

    def function(self, name: str) -> list[str]:
        rng = self.rng
        params = [(f"p{j}", rng.choice(SCALARS + [c for c, _ in self.classes] + ["list[int]"]))
                  for j in range(rng.randint(0, 4))]
        result = rng.choice(SCALARS)
        env = {p: t for p, t in params}
        body: list[str] = []
        for j in range(rng.randint(1, 6)):
            body += self.statement(env, f"v{j}", depth=1)
        body.append(f"    return {self.expr(env, result, 3)}")
        self.functions.append((name, [t for _, t in params], result))
        signature = ", ".join(f"{p}: {t}" for p, t in params)
        return ["", f"def {name}({signature}) -> {result}:"] + body + [""]

    def statement(self, env: dict[str, str], var: str, depth: int) -> list[str]:
        rng = self.rng
        pad = "    " * depth
        kind = rng.random()
        if kind < 0.55 or depth > 2:
            t = rng.choice(SCALARS)
            line = f"{pad}{var} = {self.expr(env, t, 3)}"
            env[var] = t
            return [line]
        if kind < 0.7:
            inner = self.statement(dict(env), var + "i", depth + 1)
            other = self.statement(dict(env), var + "e", depth + 1)
            return [f"{pad}if {self.expr(env, 'bool', 2)}:"] + inner + [f"{pad}else:"] + other
        if kind < 0.85:
            loop_env = dict(env)
            loop_env[var + "k"] = "int"
            inner = self.statement(loop_env, var + "b", depth + 1)
            return [f"{pad}for {var}k in range({self.expr(env, 'int', 1)}):"] + inner
        if kind < 0.93 and any(t == "int" for t in env.values()):
            name = rng.choice([n for n, t in env.items() if t == "int"])
            return [f"{pad}{name} += {self.expr(env, 'int', 2)}"]
        return [f"{pad}assert {self.expr(env, 'bool', 2)}, 'check {var}'"]

    def expr(self, env: dict[str, str], t: str, depth: int) -> str:
        rng = self.rng
        names = [n for n, nt in env.items() if nt == t]
        if depth <= 0 or rng.random() < 0.25:
            if names and rng.random() < 0.6:
                return rng.choice(names)
            return {"int": str(rng.randint(-5, 100)), "float": repr(round(rng.uniform(-10, 10), 3)),
                    "bool": rng.choice(["True", "False"])}[t]
        pick = rng.random()
        if t in ("int", "float") and pick < 0.5:
            op = rng.choice(["+", "-", "*"] + (["//", "%"] if t == "int" else ["/"]))
            return f"({self.expr(env, t, depth - 1)} {op} {self.expr(env, t, depth - 1)})"
        if t == "bool" and pick < 0.5:
            side = rng.choice(["int", "float"])
            op = rng.choice(["<", "<=", ">", ">=", "==", "!="])
            return f"({self.expr(env, side, depth - 1)} {op} {self.expr(env, side, depth - 1)})"
        if t == "bool" and pick < 0.7:
            return f"({self.expr(env, 'bool', depth - 1)} {rng.choice(['and', 'or'])} " \
                   f"{self.expr(env, 'bool', depth - 1)})"
        if pick < 0.75:
            objects = [(n, c) for n, c in env.items() if any(c == name for name, _ in self.classes)]
            if objects:
                n, c = rng.choice(objects)
                fields = dict(self.classes[[name for name, _ in self.classes].index(c)][1])
                matching = [f for f, ft in fields.items() if ft == t]
                if matching:
                    return f"{n}.{rng.choice(matching)}"
        if pick < 0.85:
            callees = [f for f in self.functions if f[2] == t]
            if callees:
                fname, ptypes, _ = rng.choice(callees)
                args = []
                for pt in ptypes:
                    args.append(self.expr(env, pt, depth - 1) if pt in SCALARS else
                                rng.choice([n for n, nt in env.items() if nt == pt] or ["None"]))
                return f"{fname}({', '.join(args)})"
        if t in ("int", "float") and pick < 0.95:
            fn = rng.choice(["abs", "min", "max"])
            if fn == "abs":
                return f"abs({self.expr(env, t, depth - 1)})"
            return f"{fn}({self.expr(env, t, depth - 1)}, {self.expr(env, t, depth - 1)})"
        return f"({self.expr(env, t, depth - 1)} if {self.expr(env, 'bool', depth - 1)} else " \
               f"{self.expr(env, t, depth - 1)})"


class Mutator(ast.NodeTransformer):
    """Random edits that take a model outside the language in the ways a
    user's code does."""

    WEIRD_ANNOTATIONS = ["str", "dict[str, int]", "'Undefined'", "tuple[int, int]", "list", "int | float",
                         "int | None", "list[list[list[int]]]", "bytes", "object", "complex", "'C0 | None'",
                         "list[int] | 'C0'", "type", "math"]
    WEIRD_EXPRESSIONS = ["'text'", "None", "[]", "{}", "{1, 2}", "(1, 2)", "[i for i in range(3)]",
                         "lambda: 0", "f'{1}'", "b'x'", "1j", "...", "10 ** 400", "float('nan')", "print",
                         "math.pi", "[[1], [2.0]]", "not []", "(x := 1)", "1 if True else 'a'", "[1][0]",
                         "-True", "~1.5", "1 @ 2", "1 << 70", "undefined_name", "len", "range(3)",
                         "sum([1, 2])", "max()", "abs(1, 2)", "int('3')", "math.floor(2.5, 1)"]
    WEIRD_STATEMENTS = ["del v0", "global g", "yield 1", "with open('x') as h: pass", "try:\n    pass\nexcept: pass",
                        "import os", "raise ValueError()", "class Inner: pass", "def inner(): pass",
                        "v0, v1 = 1, 2", "v0: int = 'a'", "print(1)", "pass", "break", "continue",
                        "x = y = 1", "[1][0] = 2", "v0 += 'a'", "assert False, 'm'", "nonlocal_name = 1",
                        "while True:\n    break", "for c in 'abc': pass", "match 1:\n    case 1: pass"]

    def __init__(self, rng: random.Random) -> None:
        self.rng = rng
        self.rate = rng.choice([0.0, 0.05, 0.1, 0.3])

    def parse_expr(self, text: str) -> ast.expr:
        return ast.parse(text, mode="eval").body

    def visit_FunctionDef(self, node: ast.FunctionDef) -> Any:
        self.generic_visit(node)
        rng = self.rng
        if rng.random() < self.rate:
            if node.args.args:
                arg = rng.choice(node.args.args)
                arg.annotation = self.parse_expr(rng.choice(self.WEIRD_ANNOTATIONS))
        if rng.random() < self.rate:
            node.returns = rng.choice([None, self.parse_expr(rng.choice(self.WEIRD_ANNOTATIONS))])
        if rng.random() < self.rate / 2:
            extra = rng.choice(["vararg", "kwarg", "kwonly", "default", "posonly"])
            if extra == "vararg":
                node.args.vararg = ast.arg("rest", self.parse_expr("int"))
            elif extra == "kwarg":
                node.args.kwarg = ast.arg("extra", self.parse_expr("int"))
            elif extra == "kwonly":
                node.args.kwonlyargs.append(ast.arg("k", self.parse_expr("int")))
                node.args.kw_defaults.append(None)
            elif extra == "default" and node.args.args:
                node.args.defaults = [self.parse_expr(rng.choice(self.WEIRD_EXPRESSIONS + ["1", "2.5"]))]
            elif node.args.args:
                node.args.posonlyargs, node.args.args = node.args.args[:1], node.args.args[1:]
        if rng.random() < self.rate / 2:
            node.decorator_list.append(self.parse_expr(rng.choice(["staticmethod", "property", "math.floor"])))
        if rng.random() < self.rate:
            statement = ast.parse(rng.choice(self.WEIRD_STATEMENTS)).body[0]
            node.body.insert(rng.randint(0, len(node.body)), statement)
        if rng.random() < self.rate / 2 and len(node.body) > 1:
            del node.body[rng.randrange(len(node.body))]
        if rng.random() < self.rate / 3:
            depth = rng.choice([50, 150, 190])
            deep = rng.choice(["-(" * depth + "1" + ")" * depth, " + ".join(["1"] * depth * 3),
                               "(" * depth + "True" + " and True)" * depth])
            node.body.insert(0, ast.parse("deep = " + deep).body[0])
        if rng.random() < self.rate / 4:
            return ast.AsyncFunctionDef(**{f: getattr(node, f) for f in node._fields})
        return node

    def visit_BinOp(self, node: ast.BinOp) -> Any:
        self.generic_visit(node)
        if self.rng.random() < self.rate:
            node.op = self.rng.choice([ast.Pow(), ast.MatMult(), ast.LShift(), ast.BitXor(), ast.Div(),
                                       ast.FloorDiv(), ast.Mod(), ast.BitAnd()])
        return node

    def visit_Compare(self, node: ast.Compare) -> Any:
        self.generic_visit(node)
        if self.rng.random() < self.rate:
            node.ops = [self.rng.choice([ast.Is(), ast.IsNot(), ast.In(), ast.NotIn(), ast.Lt()])]
        if self.rng.random() < self.rate / 2:
            node.ops.append(ast.Lt())
            node.comparators.append(ast.Constant(3))
        return node

    def visit_Constant(self, node: ast.Constant) -> Any:
        if self.rng.random() < self.rate:
            return self.parse_expr(self.rng.choice(self.WEIRD_EXPRESSIONS))
        return node

    def visit_Name(self, node: ast.Name) -> Any:
        if isinstance(node.ctx, ast.Load) and self.rng.random() < self.rate / 2:
            return ast.Name(self.rng.choice(["undefined_name", "len", "math", "int", "C0", "f0", "True"]),
                            ast.Load())
        return node


def generate_model(seed: int) -> str:
    """The source of one generated model module, mutated or not."""
    rng = random.Random(seed)
    source = ModelWriter(rng).write()
    try:
        mutated = Mutator(rng).visit(ast.parse(source))
        ast.fix_missing_locations(mutated)
        text = ast.unparse(mutated) + "\n"
        with _quiet():
            compile(text, "<generated>", "exec")
    except (SyntaxError, ValueError, RecursionError, MemoryError):
        return source
    return text


def load_generated_models(directory: Path, seeds: range, prefix: str = "kx_gen") -> list[tuple[str, Any]]:
    """Writes each seed's model to a real file under `directory`, imports it
    and returns (label, function) for every function it defines; a model that
    does not import (the mutation broke it for Python itself) is left out."""
    out = []
    for seed in seeds:
        name = f"{prefix}_{seed}"
        path = directory / f"{name}.py"
        path.write_text(generate_model(seed))
        module_spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(module_spec)
        sys.modules[name] = module
        try:
            with _quiet():
                module_spec.loader.exec_module(module)
        except BaseException:  # noqa: BLE001 - not valid Python at run time
            del sys.modules[name]
            continue
        for attr, obj in vars(module).items():
            if inspect.isfunction(obj) and obj.__module__ == name:
                out.append((f"{name}.{attr}", obj))
    return out


def run_all(items: list[tuple[str, Any]], check: Callable[[Any], str] = check_object) -> dict[str, int]:
    counts: dict[str, int] = {"compiled": 0, "refused": 0}
    for _, obj in items:
        counts[check(obj)] += 1
    return counts
