"""Compile model functions through Program and read their blocks as compact rows."""

from __future__ import annotations

import inspect
from dataclasses import dataclass
from typing import Any

import pytest

from kestrix.program import Program

_JUMPS = ("JUMP", "JUMP_IF_FALSE", "JUMP_IF_TRUE")


@dataclass
class Compiled:
    program: Program
    name: str
    structure: Any
    temp_types: dict

    @property
    def consts(self):
        return self.program._constant_registry

    def row(self, ins: dict) -> tuple:
        """(op, operands...): constants by value, labels and messages by text,
        and a break/continue jump with its jump type last."""
        op = ins["op"]
        if op == "LOAD_CONST":
            pool = (self.consts.float_constants if self.temp_types[ins["temp"]]["eo_runtime_type"] == "Float"
                    else self.consts.int_constants)
            return (op, pool[ins["const_index"]], ins["temp"])
        if op in _JUMPS:
            label = self.consts.string_constants[ins["target_label_index"]]
            row = (op, label) if op == "JUMP" else (op, ins["temp"], label)
            return row + ((ins["jump_type"],) if "jump_type" in ins else ())
        if op == "TRAP":
            return (op, self.consts.string_constants[ins["error_msg_index"]])
        return (op, *[v for k, v in ins.items() if k not in ("op", "operand_list")])

    @property
    def blocks(self) -> list:
        return list(self.structure["blocks"])

    def labels(self) -> list[str]:
        return [b.label for b in self.blocks]

    def block(self, label: str) -> list[tuple]:
        (found,) = [b for b in self.blocks if b.label == label]
        return [self.row(i) for i in found.instructions]

    def layout(self) -> list[tuple[str, list[tuple]]]:
        return [(b.label, [self.row(i) for i in b.instructions]) for b in self.blocks]

    def records(self) -> list[dict]:
        return [i for b in self.blocks for i in b.instructions]

    def ops(self) -> list[str]:
        return [i["op"] for i in self.records()]

    def type(self, temp: int) -> str:
        from kestrix.interpreter.type_utils import format_type_info
        return format_type_info(self.temp_types[temp])

    def storage(self, temp: int) -> str:
        return self.temp_types[temp]["storage_class"]

    def strings(self) -> list[str]:
        return list(self.consts.string_constants)


def compile_model(func) -> Compiled:
    program = Program()
    (name,) = program.compile(func)
    registry = program._function_registry
    return Compiled(program, name, registry.get_instructions(name), dict(registry.get_temp_types(name)))


def error_line(func) -> int:
    """Line of the line marked `# error`, counted from the function's `def` line as 1."""
    lines, _ = inspect.getsourcelines(func)
    for offset, text in enumerate(lines):
        if "# error" in text:
            return offset + 1
    raise AssertionError(f"{func.__name__} has no line marked '# error'")


def compile_error(func) -> ValueError:
    with pytest.raises(ValueError) as info:
        Program().compile(func)
    return info.value


def assert_refused(func, message: str) -> ValueError:
    """The error names the function and the marked line, and its message is `message` exactly."""
    exc = compile_error(func)
    header = str(exc).splitlines()[0]
    prefix = f"In function '{func.__name__}"
    assert header.startswith(prefix), header
    location, _, text = header.partition(": ")
    assert location.endswith(f"line {error_line(func)}"), header
    assert text == message
    return exc


INT = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}


def make_context(params: dict | None = None, *, func_obj=None, classes=None, source_lines=None):
    """A context set up as the driver sets it up, with parameters {name: type record} and a
    current block, for calling the compilers of one statement directly."""
    from kestrix.interpreter.constant_registry import ConstantRegistry
    from kestrix.interpreter.control_flow_context import ControlFlowContext
    from kestrix.interpreter.dataclass_registry import DataclassRegistry
    from kestrix.interpreter.function_registry import FunctionRegistry

    params = params or {}
    ctx = ControlFlowContext(
        param_name_to_temp={name: i for i, name in enumerate(params)},
        num_params=len(params),
        signature={"inputs": list(params.values()), "outputs": [], "validated_defaults": []},
        dataclass_registry=classes if classes is not None else DataclassRegistry(),
        func_name="f",
        const_registry=ConstantRegistry(),
        source_lines=source_lines,
        filename="hand_made.py",
        func_obj=func_obj,
        function_signatures=FunctionRegistry(),
    )
    ctx.temp_types = {i: {**t, "storage_class": "parameter"} for i, t in enumerate(params.values())}
    ctx.initialize_compile_info_for_parameters()
    ctx.initialize_root_scope()
    ctx.start_block("entry")
    return ctx
