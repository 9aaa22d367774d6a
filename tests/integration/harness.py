"""Compiling whole models through the driver and reading the compiled program."""

from __future__ import annotations

import inspect
import re
import subprocess
from pathlib import Path
from types import ModuleType
from typing import Callable

from kestrix.interpreter.type_utils import format_type_info
from kestrix.program import Program
from robustness.cli_run import COMMAND, ENV

HERE = Path(__file__).resolve().parent
SRC = HERE.parents[1] / "src"


def model_functions(module: ModuleType) -> list[Callable]:
    """The module-level functions a model file defines, in source order."""
    found = [f for f in vars(module).values() if inspect.isfunction(f) and f.__module__ == module.__name__]
    return sorted(found, key=lambda f: f.__code__.co_firstlineno)


class CompiledModel:
    """One program compiled from every function of a model file."""

    def __init__(self, module: ModuleType) -> None:
        self.program = Program()
        self.entries = self.program.compile(*model_functions(module))

    @property
    def registry(self):
        return self.program._function_registry

    def names(self) -> list[str]:
        return self.program.compiled_functions()

    def records(self, name: str) -> list[dict]:
        blocks = self.registry.get_instructions(name)["blocks"]
        return [dict(i) for b in blocks for i in b.instructions]

    def labels(self, name: str) -> list[str]:
        return [b.label for b in self.registry.get_instructions(name)["blocks"]]

    def ops(self, name: str) -> list[str]:
        return [r["op"] for r in self.records(name)]

    def string(self, index: int) -> str:
        return self.program._constant_registry.string_constants[index]

    def builtins(self, name: str) -> list[str]:
        """The backend built-ins `name` calls, in instruction order."""
        return [self.string(r["builtin_method_name_index"]) for r in self.records(name) if r["op"] == "CALL_BI"]

    def callees(self, name: str) -> list[str]:
        """The registered functions `name` calls, in instruction order."""
        order = [n for n, _ in self.registry.iter_in_order()]
        return [order[r["func_index"]] for r in self.records(name) if r["op"] in ("CALL", "CALL_SELF")]

    def temp_type(self, name: str, temp: int) -> str:
        return format_type_info(self.registry.get_temp_types(name)[temp])

    def result_types(self, name: str) -> list[str]:
        return [format_type_info(t) for t in self.registry.get_signature(name)["outputs"]]

    def listing(self, name: str) -> str:
        return self.program.format_function_instructions(name)


def run_cli(*args: str) -> subprocess.CompletedProcess:
    """The command line on a model file, in a fresh interpreter."""
    return subprocess.run([*COMMAND, *args], capture_output=True, text=True, cwd=HERE, timeout=300, env=ENV)


def listed_functions(stdout: str) -> list[str]:
    return re.findall(r"^Instructions for function '([^']*)':$", stdout, flags=re.MULTILINE)


def error_message(err: BaseException) -> str:
    """The message of a laid-out compile error, without its location header."""
    first = str(err).splitlines()[0]
    return re.sub(r"^In function '[^']*'( \([^)]*\))?(, line \d+)?: ", "", first)
