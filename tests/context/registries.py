"""Small program registries for exercising the context on its own.

They offer exactly the attributes the context and the driver read, with the
documented behaviour (deduplicated pools, base-first field tables).
"""

from __future__ import annotations

import dataclasses
import typing


class PoolRegistry:
    """Three deduplicated constant pools."""

    def __init__(self) -> None:
        self.int_constants: list[int] = []
        self.float_constants: list[float] = []
        self.string_constants: list[str] = []
        self._index: dict[tuple[str, object], int] = {}

    def _register(self, pool: list, kind: str, value) -> int:
        key = (kind, value)
        if key not in self._index:
            self._index[key] = len(pool)
            pool.append(value)
        return self._index[key]

    def register_int(self, value: int) -> int:
        return self._register(self.int_constants, "i", value)

    def register_float(self, value: float) -> int:
        return self._register(self.float_constants, "f", value)

    def register_string(self, value: str) -> int:
        return self._register(self.string_constants, "s", value)


class ClassTable:
    """Registered dataclasses with base-first field names and Final flags."""

    def __init__(self, *classes: type) -> None:
        self._classes: list[type] = []
        self._class_name_to_index: dict[str, int] = {}
        self._class_field_names: list[list[str]] = []
        self._class_field_finals: list[list[bool]] = []
        self._enum_registry = object()
        for cls in classes:
            self.add(cls)

    def add(self, cls: type) -> None:
        hints = typing.get_type_hints(cls, include_extras=True)
        fields = dataclasses.fields(cls)
        self._class_name_to_index[cls.__name__] = len(self._classes)
        self._classes.append(cls)
        self._class_field_names.append([f.name for f in fields])
        self._class_field_finals.append([typing.get_origin(hints[f.name]) is typing.Final for f in fields])

    @staticmethod
    def dataclass_base(klass: type):
        bases = [b for b in klass.__bases__ if dataclasses.is_dataclass(b)]
        return bases[0] if len(bases) == 1 else None

    def base_field_count(self, klass: type) -> int:
        base = self.dataclass_base(klass)
        return len(dataclasses.fields(base)) if base is not None else 0

    def class_has_custom_init(self, klass: type) -> bool:
        init = klass.__dict__.get("__init__")
        if init is None:
            return False
        code = getattr(init, "__code__", None)
        return code is None or code.co_filename != "<string>"


class FunctionTable:
    """Stands for the function registry, which the context only carries."""


INT = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
FLOAT = {"eo_runtime_type": "Float", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
BOOL = {"eo_runtime_type": "Bool", "instance_type": "", "list_level": 0, "eo_can_be_none": False}


def obj(name: str, list_level: int = 0, none: bool = False) -> dict:
    return {"eo_runtime_type": "Object", "instance_type": name, "list_level": list_level, "eo_can_be_none": none}


def with_storage(t: dict, storage: str) -> dict:
    return {**t, "storage_class": storage}


def make_context(params: dict | None = None, *, func_name: str = "f", classes: ClassTable | None = None,
                 source_lines=None, filename=None, pools: PoolRegistry | None = None):
    """A context set up as the driver sets it up, for parameters {name: type}."""
    from kestrix.interpreter.control_flow_context import ControlFlowContext

    params = params or {}
    ctx = ControlFlowContext(
        param_name_to_temp={name: i for i, name in enumerate(params)},
        num_params=len(params),
        signature={"inputs": list(params.values()), "outputs": [], "validated_defaults": []},
        dataclass_registry=classes if classes is not None else ClassTable(),
        func_name=func_name,
        const_registry=pools if pools is not None else PoolRegistry(),
        source_lines=source_lines,
        filename=filename,
        function_signatures=FunctionTable(),
    )
    ctx.temp_types = {i: with_storage(t, "parameter") for i, t in enumerate(params.values())}
    ctx.initialize_compile_info_for_parameters()
    ctx.initialize_root_scope()
    return ctx
