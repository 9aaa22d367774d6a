"""A program that compiles chosen functions and shows their instructions and what they registered."""

from __future__ import annotations

from typing import Any, Callable

import pytest

from kestrix.interpreter.instruction_generator import _generate_instructions
from kestrix.program import Program


class Session:
    """One program. `compile_only` compiles the given function alone: the generated
    functions that it registers stay registered and uncompiled, to be inspected."""

    def __init__(self) -> None:
        self.prog = Program()

    @property
    def registry(self) -> Any:
        return self.prog._dataclass_registry

    @property
    def functions(self) -> Any:
        return self.prog._function_registry

    def compile_only(self, func: Callable[..., Any], register: bool = True) -> list[tuple]:
        (name,) = self.prog.add_function(func)
        r = self.functions
        blocks, temp_types = _generate_instructions(
            r.get_ast(name), r.get_signature(name), self.registry, name, self.prog._constant_registry,
            r.get_source_code(name), r.get_filename(name), r.get_function_object(name), r,
            self.prog._resolve_symbol, r.get_param_names(name),
            self.prog._register_generated if register else None)
        r.set_instructions(name, blocks, temp_types)
        self.temp_types = temp_types
        return [self.row(i) for b in blocks["blocks"] for i in b.instructions if i["op"] != "RETURN"]

    def row(self, ins: dict) -> tuple:
        """An instruction as (op, operands...): callees by registered name, constants by value."""
        op = ins["op"]
        if op == "CALL":
            return (op, self.name_of_index(ins["func_index"]), list(ins["arg_temps"]), list(ins["result_temps"]))
        if op == "CALL_BI":
            name = self.prog._constant_registry.string_constants[ins["builtin_method_name_index"]]
            return (op, name, list(ins["arg_temps"]), list(ins["result_temps"]))
        if op == "LOAD_CONST":
            return (op, self.prog._constant_registry.int_constants[ins["const_index"]], ins["temp"])
        return (op, *[v for k, v in ins.items() if k not in ("op", "operand_list")])

    def name_of_index(self, index: int) -> str:
        (name,) = [n for n, i in self.functions._function_name_to_index.items() if i == index]
        return name

    def generated(self) -> list[str]:
        """Registered generated functions by base name, in registration order."""
        return [n.split("$")[0] for n in self.functions._function_name_to_index if n.startswith("_kx_")]

    def eq_module(self) -> Any:
        return self.registry._generated_eq_module

    def hash_module(self) -> Any:
        return self.registry._generated_hash_module

    def error(self, func: Callable[..., Any], register: bool = True) -> ValueError:
        with pytest.raises(ValueError) as info:
            self.compile_only(func, register)
        return info.value


def message(exc: BaseException) -> str:
    """The message of an error's header line ("In function 'f' (file), line n: <message>")."""
    return str(exc).splitlines()[0].split(": ", 1)[1]
