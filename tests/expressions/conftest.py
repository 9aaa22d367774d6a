"""Compiling model functions for the expression-core tests."""

import inspect
from dataclasses import dataclass
from typing import Any

import pytest


@dataclass
class Compiled:
    blocks: list[Any]
    temp_types: dict[int, dict]
    consts: Any
    registry: Any

    def block(self, label: str = "entry") -> list[dict]:
        """The instruction records of one block, without their operand lists."""
        for b in self.blocks:
            if b.label == label:
                return [{k: v for k, v in ins.items() if k != "operand_list"} for ins in b.instructions]
        raise KeyError(label)

    def ops(self, label: str = "entry") -> list[str]:
        return [ins["op"] for ins in self.block(label)]

    def type_of(self, temp: int) -> dict:
        return dict(self.temp_types[temp])

    def string(self, index: int) -> str:
        return self.consts.string_constants[index]


def compile_function(func) -> Compiled:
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
    functions = FunctionRegistry()
    param_names = list(inspect.signature(func).parameters)
    structure, temp_types = _generate_instructions(
        func_ast, signature, registry, func.__name__, consts,
        source_lines, filename, func, functions, None, param_names, None,
    )
    return Compiled(list(structure["blocks"]), dict(temp_types), consts, registry)


def compile_error(func) -> ValueError:
    with pytest.raises(ValueError) as info:
        compile_function(func)
    return info.value


@pytest.fixture
def compile_fn():
    return compile_function


@pytest.fixture
def compile_err():
    return compile_error
