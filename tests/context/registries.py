"""Program registries and type records for exercising the context on its own."""

from __future__ import annotations

from kestrix.interpreter.constant_registry import ConstantRegistry
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.function_registry import FunctionRegistry


def class_registry(*classes: type) -> DataclassRegistry:
    """A class registry holding the given dataclasses (and what they reach)."""
    registry = DataclassRegistry()
    if classes:
        registry.add_dataclasses(list(classes))
    return registry


INT = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
FLOAT = {"eo_runtime_type": "Float", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
BOOL = {"eo_runtime_type": "Bool", "instance_type": "", "list_level": 0, "eo_can_be_none": False}


def obj(name: str, list_level: int = 0, none: bool = False) -> dict:
    return {"eo_runtime_type": "Object", "instance_type": name, "list_level": list_level, "eo_can_be_none": none}


def with_storage(t: dict, storage: str) -> dict:
    return {**t, "storage_class": storage}


def make_context(params: dict | None = None, *, func_name: str = "f", classes: DataclassRegistry | None = None,
                 source_lines=None, filename=None, pools: ConstantRegistry | None = None):
    """A context set up as the driver sets it up, for parameters {name: type}."""
    from kestrix.interpreter.control_flow_context import ControlFlowContext

    params = params or {}
    ctx = ControlFlowContext(
        param_name_to_temp={name: i for i, name in enumerate(params)},
        num_params=len(params),
        signature={"inputs": list(params.values()), "outputs": [], "validated_defaults": []},
        dataclass_registry=classes if classes is not None else DataclassRegistry(),
        func_name=func_name,
        const_registry=pools if pools is not None else ConstantRegistry(),
        source_lines=source_lines,
        filename=filename,
        function_signatures=FunctionRegistry(),
    )
    ctx.temp_types = {i: with_storage(t, "parameter") for i, t in enumerate(params.values())}
    ctx.initialize_compile_info_for_parameters()
    ctx.initialize_root_scope()
    return ctx
