"""Compiling multi-function models through Program and reading what came out."""

from __future__ import annotations

import inspect
import re
from typing import Callable

import pytest

from kestrix.interpreter.type_utils import format_type_info
from kestrix.program import Program


class Compiled:
    """A program compiled from entry functions."""

    def __init__(self, *entries: Callable, program: Program | None = None) -> None:
        self.program = program or Program()
        self.entries = self.program.compile(*entries)

    @property
    def functions(self):
        return self.program._function_registry

    def names(self) -> list[str]:
        """Registered names in index order."""
        return [name for name, _ in self.functions.iter_in_order()]

    def index(self, name: str) -> int:
        return self.functions.get_function_index(name)

    def records(self, name: str) -> list[dict]:
        """Every instruction of `name` in block order, without operand lists."""
        blocks = self.functions.get_instructions(name)["blocks"]
        return [{k: v for k, v in i.items() if k != "operand_list"} for b in blocks for i in b.instructions]

    def ops(self, name: str) -> list[str]:
        return [r["op"] for r in self.records(name)]

    def calls(self, name: str) -> list[dict]:
        return [r for r in self.records(name) if r["op"] in ("CALL", "CALL_SELF")]

    def callee(self, record: dict) -> str:
        """The registered name a CALL record calls."""
        return self.names()[record["func_index"]]

    def type(self, name: str, temp: int) -> str:
        return format_type_info(self.functions.get_temp_types(name)[temp])

    def string(self, index: int) -> str:
        return self.program._constant_registry.string_constants[index]


def refusal(*entries: Callable) -> ValueError:
    with pytest.raises(ValueError) as info:
        Program().compile(*entries)
    return info.value


def message(err: BaseException) -> str:
    """The message of a laid-out compile error (its header after "line <n>: ")."""
    first = str(err).splitlines()[0]
    return re.sub(r"^In function '[^']*'( \([^)]*\))?(, line \d+)?: ", "", first)


def header(err: BaseException) -> str:
    return str(err).splitlines()[0]


def marked_line(func: Callable, mark: str = "# error") -> int:
    """Line of the line marked `mark`, counted from the function's `def` line (1)."""
    lines, _ = inspect.getsourcelines(func)
    for offset, text in enumerate(lines):
        if mark in text:
            return offset + 1
    raise AssertionError(f"{func.__name__} has no line marked {mark!r}")


def located(err: BaseException, func: Callable, text: str) -> bool:
    """Whether the error is `text` reported in `func` on its line marked `# error`."""
    return header(err).startswith(f"In function '") and header(err).endswith(
        f", line {marked_line(func)}: {text}")


class Recorder:
    """A resolve_symbol callback that records the names it is asked for and,
    when given a program, registers them through that program's resolver."""

    def __init__(self, program: Program | None = None, func: Callable | None = None) -> None:
        self.calls: list[str] = []
        self._program = program
        self._func = func

    def __call__(self, name: str) -> bool:
        self.calls.append(name)
        if self._program is None:
            return False
        return self._program._symbol_resolver.resolve_symbol(name, self._func)


def compile_alone(func: Callable, resolver: Recorder | None = None, program: Program | None = None):
    """(blocks, temp types) of `func` compiled on its own into `program`'s
    registries, asking `resolver` for the names it meets."""
    from kestrix.interpreter.ast_extraction import extract_function_source_and_ast
    from kestrix.interpreter.dataclass_discovery import collect_dataclasses_from_function
    from kestrix.interpreter.instruction_generator import _generate_instructions
    from kestrix.interpreter.signature_extraction import _extract_function_signature

    program = program or Program()
    classes = program._dataclass_registry
    found = [c for c in collect_dataclasses_from_function(func) if not classes.has_class_by_type(c)]
    if found:
        classes.add_dataclasses(found)
    func_ast, lines, filename = extract_function_source_and_ast(func)
    signature = _extract_function_signature(func, classes, ast_node=func_ast)
    return _generate_instructions(
        func_ast, signature, classes, func.__name__, program._constant_registry, lines, filename, func,
        program._function_registry, resolver, [a.arg for a in func_ast.args.args], None)
