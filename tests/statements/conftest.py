"""Compiling model functions for the statement tests."""

from __future__ import annotations

import inspect
from dataclasses import dataclass, field
from typing import Any

import pytest


@dataclass
class Compiled:
    blocks: list
    temp_types: dict
    consts: Any
    signature: dict = field(default_factory=dict)

    @property
    def instructions(self) -> list[dict]:
        """Every instruction of every block, without operand lists."""
        return [
            {k: v for k, v in instr.items() if k != "operand_list"}
            for block in self.blocks
            for instr in block.instructions
        ]

    def ops(self) -> list[str]:
        return [i["op"] for i in self.instructions]

    def floats(self) -> list:
        return list(self.consts.float_constants)

    def strings(self) -> list:
        return list(self.consts.string_constants)


def compile_function(func, owner: type | None = None) -> Compiled:
    """Compile a module-level function, or the method `func` of the dataclass
    `owner` under its registered name "<Class>.<method>"."""
    from kestrix.interpreter.ast_extraction import extract_function_source_and_ast
    from kestrix.interpreter.constant_registry import ConstantRegistry
    from kestrix.interpreter.dataclass_discovery import collect_dataclasses_from_function
    from kestrix.interpreter.dataclass_registry import DataclassRegistry
    from kestrix.interpreter.function_registry import FunctionRegistry
    from kestrix.interpreter.instruction_generator import _generate_instructions
    from kestrix.interpreter.signature_extraction import _extract_function_signature

    node, lines, filename = extract_function_source_and_ast(func)
    registry = DataclassRegistry()
    classes = list(collect_dataclasses_from_function(func))
    if owner is not None:
        classes.append(owner)
    if classes:
        registry.add_dataclasses(classes)
    if owner is None:
        name = func.__name__
        signature = _extract_function_signature(func, registry, node)
    else:
        name = f"{owner.__name__}.{func.__name__}"
        signature = _extract_function_signature(func, registry, node, True, registry.make_object_type(owner))
    consts = ConstantRegistry()
    params = [a.arg for a in node.args.args]
    blocks, temp_types = _generate_instructions(
        node, signature, registry, name, consts, lines, filename, func,
        FunctionRegistry(), None, params, None,
    )
    block_list = blocks["blocks"] if isinstance(blocks, dict) else blocks.blocks
    return Compiled(block_list, dict(temp_types), consts, signature)


def error_line(func) -> int:
    """Line of the line marked `# error`, counted in the function's own source
    text (its `def` line is line 1), as compile errors number them."""
    lines, _ = inspect.getsourcelines(func)
    for offset, text in enumerate(lines):
        if "# error" in text:
            return offset + 1
    raise AssertionError(f"{func.__name__} has no line marked '# error'")


def compile_error(func, owner: type | None = None) -> ValueError:
    """Compile `func` expecting a refusal; checks that the error is located once."""
    with pytest.raises(ValueError) as info:
        compile_function(func, owner)
    exc = info.value
    located = [text for text in [str(exc), *getattr(exc, "__notes__", [])] if text.startswith("In function")]
    assert len(located) == 1, f"expected exactly one location, got {located!r}"
    return exc


def assert_refused(func, message: str, owner: type | None = None) -> None:
    """The compile error's header names the marked line and carries `message`."""
    exc = compile_error(func, owner)
    text = str(exc)
    header = text.splitlines()[0] if text.startswith("In function") else exc.__notes__[0].splitlines()[0]
    line = error_line(func)
    name = func.__name__ if owner is None else f"{owner.__name__}.{func.__name__}"
    assert header.startswith(f"In function '{name}'"), header
    assert f"line {line}: " in header, (line, header)
    if text.startswith("In function"):
        assert header.split(f"line {line}: ", 1)[1] == message.splitlines()[0]
        assert message in text
    else:
        assert text == message


def storage(compiled: Compiled, temp: int) -> str:
    return compiled.temp_types[temp]["storage_class"]


def display(compiled: Compiled, temp: int) -> str:
    from kestrix.interpreter.type_utils import format_type_info

    return format_type_info(compiled.temp_types[temp])
