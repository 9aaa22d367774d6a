"""Compiling built-in calls in model functions, and contexts for the emitter on its own."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import pytest

INT = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
FLOAT = {"eo_runtime_type": "Float", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
BOOL = {"eo_runtime_type": "Bool", "instance_type": "", "list_level": 0, "eo_can_be_none": False}


def with_storage(t: dict, storage: str) -> dict:
    return {**t, "storage_class": storage}


def make_context(params: dict | None = None, *, pools=None, func_obj=None):
    """A context set up as the driver sets it up, for parameters {name: type}."""
    from kestrix.interpreter.constant_registry import ConstantRegistry
    from kestrix.interpreter.control_flow_context import ControlFlowContext
    from kestrix.interpreter.dataclass_registry import DataclassRegistry
    from kestrix.interpreter.function_registry import FunctionRegistry

    params = params or {}
    ctx = ControlFlowContext(
        param_name_to_temp={name: i for i, name in enumerate(params)},
        num_params=len(params),
        signature={"inputs": list(params.values()), "outputs": [], "validated_defaults": []},
        dataclass_registry=DataclassRegistry(),
        func_name="f",
        const_registry=pools if pools is not None else ConstantRegistry(),
        source_lines=None,
        filename=None,
        function_signatures=FunctionRegistry(),
        func_obj=func_obj,
    )
    ctx.temp_types = {i: with_storage(t, "parameter") for i, t in enumerate(params.values())}
    ctx.initialize_compile_info_for_parameters()
    ctx.initialize_root_scope()
    return ctx


@dataclass
class Compiled:
    """One compiled function of a program, read as compact rows."""

    program: Any
    name: str

    def records(self) -> list[dict]:
        """Every instruction record in block order, without operand lists."""
        blocks = self.program._function_registry.get_instructions(self.name)["blocks"]
        return [{k: v for k, v in ins.items() if k != "operand_list"} for b in blocks for ins in b.instructions]

    @property
    def temp_types(self) -> dict:
        return dict(self.program._function_registry.get_temp_types(self.name))

    def string(self, index: int) -> str:
        return self.program._constant_registry.string_constants[index]

    def row(self, ins: dict) -> tuple:
        """(op, operands...): CALL_BI by its backend name, LOAD_CONST by its value."""
        op = ins["op"]
        if op == "CALL_BI":
            return (op, self.string(ins["builtin_method_name_index"]), list(ins["arg_temps"]),
                    list(ins["result_temps"]))
        if op == "LOAD_CONST":
            t = self.temp_types[ins["temp"]]
            consts = self.program._constant_registry
            pool = consts.float_constants if t["eo_runtime_type"] == "Float" else consts.int_constants
            return (op, pool[ins["const_index"]], ins["temp"])
        return (op, *[v for k, v in ins.items() if k != "op"])

    def body(self) -> list[tuple]:
        """Every instruction as a row, without the function's RETURN."""
        return [self.row(i) for i in self.records() if i["op"] != "RETURN"]

    def ops(self) -> list[str]:
        return [r[0] for r in self.body()]

    def calls(self) -> list[tuple]:
        return [r for r in self.body() if r[0] == "CALL_BI"]

    def returned(self) -> list[int]:
        (ret,) = [i for i in self.records() if i["op"] == "RETURN"]
        return list(ret.get("temps", []))

    def type(self, temp: int) -> str:
        from kestrix.interpreter.type_utils import format_type_info
        return format_type_info(self.temp_types[temp])

    def info(self, temp: int) -> dict:
        return dict(self.temp_types[temp])


def compile_model(func) -> Compiled:
    from kestrix.program import Program

    program = Program()
    (name,) = program.compile(func)
    return Compiled(program, name)


@dataclass
class CompileError:
    exception: ValueError

    @property
    def text(self) -> str:
        return str(self.exception)

    @property
    def message(self) -> str:
        """The message of the header line ("In function 'f' (file), line n: <message>")."""
        header = self.text.splitlines()[0]
        return header.split(": ", 1)[1] if header.startswith("In function") else header

    @property
    def line(self) -> str:
        """The source text of the line the error points at."""
        import re
        header = self.text.splitlines()[0]
        m = re.search(r"line (\d+):", header)
        assert m, header
        for ctx_line in self.text.splitlines()[1:]:
            if ctx_line.startswith(f"  Line {m.group(1)}: "):
                return ctx_line.split(": ", 1)[1]
        raise AssertionError(self.text)


def compile_error(func) -> CompileError:
    with pytest.raises(ValueError) as info:
        compile_model(func)
    return CompileError(info.value)


def first_call(func):
    """The first call node in the body of a model function."""
    import ast

    from kestrix.interpreter.ast_extraction import extract_function_ast

    tree = extract_function_ast(func)
    return next(n for n in ast.walk(tree) if isinstance(n, ast.Call))


def compile_callback(ctx):
    from kestrix.interpreter.expression_compiler import compile_expression

    return lambda node: compile_expression(node, ctx)
