"""Compiling built-in calls in model functions, and contexts for the emitter on its own."""

from __future__ import annotations

import inspect
from dataclasses import dataclass
from typing import Any

import pytest

INT = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
FLOAT = {"eo_runtime_type": "Float", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
BOOL = {"eo_runtime_type": "Bool", "instance_type": "", "list_level": 0, "eo_can_be_none": False}


def with_storage(t: dict, storage: str) -> dict:
    return {**t, "storage_class": storage}


def make_context(params: dict | None = None, *, pools=None):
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
    )
    ctx.temp_types = {i: with_storage(t, "parameter") for i, t in enumerate(params.values())}
    ctx.initialize_compile_info_for_parameters()
    ctx.initialize_root_scope()
    return ctx


@dataclass
class Compiled:
    """One compiled function of a program."""

    program: Any
    name: str

    @property
    def _record(self):
        reg = self.program._function_registry
        return reg

    def instructions(self) -> list[dict]:
        blocks = self.program._function_registry.get_instructions(self.name)["blocks"]
        return [{k: v for k, v in ins.items() if k != "operand_list"} for b in blocks for ins in b.instructions]

    def temp_types(self) -> dict:
        return dict(self.program._function_registry.get_temp_types(self.name))
