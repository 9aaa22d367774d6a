"""Hand-built programs for the listing tests: registries with just the surface the
listings read, blocks and type records written out by hand."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any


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


class Pools:
    """The three constant pools and the string lookup of a constant registry."""

    def __init__(self, ints=(), floats=(), strings=()):
        self.int_constants = list(ints)
        self.float_constants = list(floats)
        self.string_constants = list(strings)

    def get_string(self, index):
        return self.string_constants[index]


class Classes:
    """Class lookups of a class registry: {class name: [(field name, field type), ...]}."""

    def __init__(self, classes: dict[str, list[tuple[str, dict]]]):
        self._names = list(classes)
        self._fields = classes
        self._class_field_names = [[f for f, _ in classes[c]] for c in self._names]

    def get_class_index(self, class_name):
        if class_name not in self._fields:
            raise ValueError(f"Unknown class '{class_name}'")
        return self._names.index(class_name)

    def get_field_type(self, class_name, field_name):
        self.get_class_index(class_name)
        for name, t in self._fields[class_name]:
            if name == field_name:
                return t
        raise ValueError(f"Field '{field_name}' not found in class '{class_name}'")


@dataclass
class Block:
    label: str
    instructions: list
    next_blocks: list = field(default_factory=list)
    is_live: bool = True


class BareBlock:
    """A block with only a label and instructions (no liveness, no successors)."""

    def __init__(self, label, instructions):
        self.label = label
        self.instructions = instructions


@dataclass
class Entry:
    signature: dict
    param_names: list
    block_structure: Any = None
    temp_types: Any = None


class Functions:
    """The lookups of a function registry, over registered names in index order."""

    def __init__(self, entries: dict[str, Entry]):
        self._entries = entries
        self._function_name_to_index = {name: i for i, name in enumerate(entries)}

    def has_function(self, func_name):
        return func_name in self._entries

    def _get(self, func_name, attr):
        entry = self._entries.get(func_name)
        return None if entry is None else getattr(entry, attr)

    def get_signature(self, func_name):
        return self._get(func_name, "signature")

    def get_param_names(self, func_name):
        return self._get(func_name, "param_names")

    def get_instructions(self, func_name):
        return self._get(func_name, "block_structure")

    def get_temp_types(self, func_name):
        return self._get(func_name, "temp_types")


class Program:
    def __init__(self, functions=None, pools=None, classes=None):
        self._function_registry = functions if functions is not None else Functions({})
        self._constant_registry = pools if pools is not None else Pools()
        self._dataclass_registry = classes if classes is not None else Classes({})
