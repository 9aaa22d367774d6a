"""Compiling call-dispatch models and reading their instructions."""

from __future__ import annotations

import ast
import re
from dataclasses import dataclass, field
from typing import Any, Callable

import pytest

from kestrix.interpreter.ast_extraction import extract_function_source_and_ast
from kestrix.interpreter.constant_registry import ConstantRegistry
from kestrix.interpreter.control_flow_context import ControlFlowContext
from kestrix.interpreter.dataclass_discovery import collect_dataclasses_from_function
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.expression_compiler import compile_expression
from kestrix.interpreter.function_registry import FunctionRegistry
from kestrix.interpreter.instruction_generator import _generate_instructions
from kestrix.interpreter.signature_extraction import _extract_function_signature
from kestrix.interpreter.type_utils import format_type_info


@dataclass
class Resolver:
    """A resolve_symbol callback that records its calls and finds nothing."""

    calls: list[str] = field(default_factory=list)

    def __call__(self, name: str) -> bool:
        self.calls.append(name)
        return False


@dataclass
class Compiled:
    structure: Any
    temp_types: dict
    consts: Any
    classes: Any

    def records(self) -> list[dict]:
        """Every instruction in block order, without operand lists and the final RETURN."""
        out = []
        for b in self.structure["blocks"]:
            for ins in b.instructions:
                if ins["op"] != "RETURN":
                    out.append({k: v for k, v in ins.items() if k != "operand_list"})
        return out

    def ops(self) -> list[str]:
        return [r["op"] for r in self.records()]

    def type(self, temp: int) -> str:
        return format_type_info(self.temp_types[temp])

    def string(self, index: int) -> str:
        return self.consts.string_constants[index]


def compile_model(func: Callable, resolver: Resolver | None = None) -> Compiled:
    classes = DataclassRegistry()
    found = collect_dataclasses_from_function(func)
    if found:
        classes.add_dataclasses(found)
    func_ast, lines, filename = extract_function_source_and_ast(func)
    signature = _extract_function_signature(func, classes, ast_node=func_ast)
    consts = ConstantRegistry()
    structure, temp_types = _generate_instructions(
        func_ast, signature, classes, func.__name__, consts, lines, filename, func, FunctionRegistry(),
        resolver, [a.arg for a in func_ast.args.args], None)
    return Compiled(structure, dict(temp_types), consts, classes)


def error_of(func: Callable, resolver: Resolver | None = None) -> ValueError:
    with pytest.raises(ValueError) as info:
        compile_model(func, resolver)
    return info.value


def message(err: BaseException) -> str:
    """The message of a laid-out compile error: its header after "line <n>: ",
    continued by its own lines (up to the first quoted source line)."""
    lines = str(err).splitlines()
    head = re.sub(r"^In function '[^']*'( \([^)]*\))?(, line \d+)?: ", "", lines[0])
    rest = []
    for line in lines[1:]:
        if re.match(r"  Line \d+: ", line):
            break
        rest.append(line)
    return "\n".join([head, *rest])


def make_ctx(func: Callable | None = None, params: dict[str, dict] | None = None,
             resolver: Resolver | None = None, source_lines: list[str] | None = None) -> ControlFlowContext:
    """A bare context whose parameters have the given types, compiling `func`'s module."""
    params = params or {}
    names = list(params)
    ctx = ControlFlowContext(
        {n: i for i, n in enumerate(names)}, len(names),
        {"inputs": list(params.values()), "outputs": [], "validated_defaults": []},
        DataclassRegistry(), "f", ConstantRegistry(), source_lines, None, func, FunctionRegistry(), resolver)
    ctx.temp_types = {i: dict(t, storage_class="parameter") for i, t in enumerate(params.values())}
    return ctx


def expr(text: str) -> ast.expr:
    return ast.parse(text, mode="eval").body


def compile_expr_for(ctx: ControlFlowContext) -> Callable[[ast.AST], list[int]]:
    return lambda node: compile_expression(node, ctx)
