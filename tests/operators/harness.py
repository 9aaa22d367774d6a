"""Compile one model function and read its blocks as compact tuples."""

from __future__ import annotations

import inspect
from dataclasses import dataclass
from typing import Any

import pytest

_JUMPS = ("JUMP", "JUMP_IF_FALSE", "JUMP_IF_TRUE")


@dataclass
class Compiled:
    structure: Any
    temp_types: dict
    consts: Any

    def _row(self, ins: dict) -> tuple:
        """An instruction as (op, operands...): constants by value, labels and messages by text."""
        op = ins["op"]
        values = [v for k, v in ins.items() if k not in ("op", "operand_list")]
        if op == "LOAD_CONST":
            t = self.temp_types[ins["temp"]]
            pool = self.consts.float_constants if t["eo_runtime_type"] == "Float" else self.consts.int_constants
            return (op, pool[ins["const_index"]], ins["temp"])
        if op in _JUMPS:
            label = self.consts.string_constants[ins["target_label_index"]]
            return (op, label) if op == "JUMP" else (op, ins["temp"], label)
        if op == "TRAP":
            return (op, self.consts.string_constants[ins["error_msg_index"]])
        if op == "NEW_LIST":
            return (op, list(ins["arg_temps"]), ins["temp"])
        return (op, *values)

    def blocks(self) -> list[tuple[str, list[tuple]]]:
        return [(b.label, [self._row(i) for i in b.instructions]) for b in self.structure["blocks"]]

    def block(self, label: str) -> list[tuple]:
        return dict(self.blocks())[label]

    def body(self) -> list[tuple]:
        """Every instruction in block order, without the function's RETURN."""
        return [row for _, rows in self.blocks() for row in rows if row[0] != "RETURN"]

    def ops(self) -> list[str]:
        return [row[0] for row in self.body()]

    def returned(self) -> list[int]:
        (ret,) = [i for b in self.structure["blocks"] for i in b.instructions if i["op"] == "RETURN"]
        return list(ret.get("temps", []))

    def type(self, temp: int) -> str:
        from kestrix.interpreter.type_utils import format_type_info
        return format_type_info(self.temp_types[temp])

    def storage(self, temp: int) -> str:
        return self.temp_types[temp].get("storage_class")

    def strings(self) -> list[str]:
        return list(self.consts.string_constants)


def compile_model(func) -> Compiled:
    from kestrix.interpreter.ast_extraction import extract_function_source_and_ast
    from kestrix.interpreter.constant_registry import ConstantRegistry
    from kestrix.interpreter.dataclass_discovery import collect_dataclasses_from_function
    from kestrix.interpreter.dataclass_registry import DataclassRegistry
    from kestrix.interpreter.function_registry import FunctionRegistry
    from kestrix.interpreter.instruction_generator import _generate_instructions
    from kestrix.interpreter.signature_extraction import _extract_function_signature

    registry = DataclassRegistry()
    registry.add_dataclasses(collect_dataclasses_from_function(func))
    func_ast, source_lines, filename = extract_function_source_and_ast(func)
    signature = _extract_function_signature(func, registry, ast_node=func_ast)
    consts = ConstantRegistry()
    structure, temp_types = _generate_instructions(
        func_ast, signature, registry, func.__name__, consts, source_lines, filename, func,
        FunctionRegistry(), None, list(inspect.signature(func).parameters), None,
    )
    return Compiled(structure, dict(temp_types), consts)


@dataclass
class CompileError:
    exception: ValueError

    @property
    def text(self) -> str:
        return str(self.exception)

    @property
    def message(self) -> str:
        """The message of the error's header line ("In function 'f' (file), line n: <message>")."""
        header = self.text.splitlines()[0]
        return header.split(": ", 1)[1]


def compile_error(func) -> CompileError:
    with pytest.raises(ValueError) as info:
        compile_model(func)
    return CompileError(info.value)
