"""Programs built by hand for the listing tests: the driver's three registries
(real ones, filled directly), blocks and type records written out by hand."""

from __future__ import annotations

from dataclasses import dataclass, field

from kestrix.interpreter.constant_registry import ConstantRegistry
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.function_registry import FunctionRegistry, TempTypeSequence


def ti(runtime: str, instance: str = "", level: int = 0, none: bool = False, storage: str | None = None, **extra):
    """A type record; with `storage` a temp record."""
    record = {"eo_runtime_type": runtime, "instance_type": instance, "list_level": level, "eo_can_be_none": none}
    record.update(extra)
    if storage is not None:
        record["storage_class"] = storage
    return record


def ssa(runtime: str, instance: str = "", **kw):
    return ti(runtime, instance, storage="ssa", **kw)


def local(runtime: str, instance: str = "", **kw):
    return ti(runtime, instance, storage="local", **kw)


def signature(inputs, outputs, defaults=None):
    record = {"inputs": list(inputs), "outputs": list(outputs)}
    if defaults is not None:
        record["validated_defaults"] = list(defaults)
    return record


def constants(ints=(), floats=(), strings=()):
    """A constant registry whose pools hold the given values at their positions."""
    registry = ConstantRegistry()
    for register, values in ((registry.register_int, ints), (registry.register_float, floats),
                             (registry.register_string, strings)):
        positions = [register(v) for v in values]
        assert positions == list(range(len(values)))
    return registry


def classes(*dataclass_types):
    registry = DataclassRegistry()
    if dataclass_types:
        registry.add_dataclasses(list(dataclass_types))
    return registry


def add(functions, name, sig, param_names, block_structure=None, temp_types=None):
    """Register `name`; store a compiled result when a block structure is given
    (temp types given as a list are stored as the registry's sequence)."""
    functions.add_function(name, None, None, None, None, sig, list(param_names))
    if block_structure is not None:
        if isinstance(temp_types, list) and not isinstance(temp_types, TempTypeSequence):
            temp_types = TempTypeSequence(temp_types)
        functions.set_instructions(name, block_structure, temp_types)
    return functions


@dataclass
class Block:
    """A block as the listings read it (label, instructions, successors, liveness),
    free to hold any record."""

    label: str
    instructions: list
    next_blocks: list = field(default_factory=list)
    is_live: bool = True


class BareBlock:
    """A block with only a label and instructions (no liveness, no successors)."""

    def __init__(self, label, instructions):
        self.label = label
        self.instructions = instructions


class Program:
    """The driver as the listings see it: its three registries."""

    def __init__(self, functions=None, pools=None, class_registry=None):
        self._function_registry = functions if functions is not None else FunctionRegistry()
        self._constant_registry = pools if pools is not None else ConstantRegistry()
        self._dataclass_registry = class_registry if class_registry is not None else DataclassRegistry()
