"""Compiling model functions that use arrays, generators and distributions, and
reading what the compiler made of them."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import pytest

from kestrix.interpreter.type_utils import format_type_info
from kestrix.program import Program


@dataclass
class Compiled:
    """One compiled entry function of a fresh program."""

    program: Any
    name: str

    def instructions(self) -> list[dict]:
        blocks = self.program._function_registry.get_instructions(self.name)["blocks"]
        return [{k: v for k, v in ins.items() if k != "operand_list"} for b in blocks for ins in b.instructions]

    def ops(self) -> list[str]:
        return [i["op"] for i in self.instructions() if i["op"] != "RETURN"]

    def strings(self) -> list[str]:
        return list(self.program._constant_registry.string_constants)

    def name_of(self, ins: dict) -> str:
        return self.strings()[ins["builtin_method_name_index"]]

    def calls(self) -> list[dict]:
        """Every CALL_BI as {"name", "args", "results"}, in block order."""
        return [
            {"name": self.name_of(i), "args": list(i["arg_temps"]), "results": list(i["result_temps"])}
            for i in self.instructions()
            if i["op"] == "CALL_BI"
        ]

    def call(self, name: str) -> dict:
        """The one CALL_BI of backend name `name`."""
        (found,) = [c for c in self.calls() if c["name"] == name]
        return found

    def call_names(self) -> list[str]:
        return [c["name"] for c in self.calls()]

    def temp_types(self) -> dict:
        return dict(self.program._function_registry.get_temp_types(self.name))

    def record(self, temp: int) -> dict:
        return dict(self.temp_types()[temp])

    def type(self, temp: int) -> str:
        return format_type_info(self.temp_types()[temp])

    def producer(self, temp: int) -> dict:
        (ins,) = [i for i in self.instructions() if i.get("temp") == temp or temp in i.get("result_temps", [])]
        return ins

    def constant(self, temp: int):
        """The value a LOAD_CONST puts into `temp`, read from the pool of its type."""
        ins = self.producer(temp)
        assert ins["op"] == "LOAD_CONST"
        pools = self.program._constant_registry
        pool = pools.float_constants if self.record(temp)["eo_runtime_type"] == "Float" else pools.int_constants
        return pool[ins["const_index"]]

    def returned(self) -> list[int]:
        (ret,) = [i for i in self.instructions() if i["op"] == "RETURN"]
        return list(ret.get("temps", []))


def compile_fn(func) -> Compiled:
    program = Program()
    (name,) = program.compile(func)
    return Compiled(program, name)


def compile_error(func) -> ValueError:
    with pytest.raises(ValueError) as info:
        Program().compile(func)
    return info.value


def error_message(func) -> str:
    """The message of the compile error's header line ("In function ..., line n: <message>")."""
    header = str(compile_error(func)).splitlines()[0]
    return header.split(": ", 1)[1]


def error_line_text(func) -> str:
    """The source text of the line the compile error points at."""
    text = str(compile_error(func))
    header = text.splitlines()[0]
    line = int(header.split(", line ", 1)[1].split(":", 1)[0])
    for row in text.splitlines()[1:]:
        if row.startswith(f"  Line {line}: "):
            return row.split(": ", 1)[1]
    raise AssertionError(f"no context line {line} in {text!r}")
