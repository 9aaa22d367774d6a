"""Compiling real Morvel functions through the function driver."""

from __future__ import annotations

from kestrix.interpreter.ast_extraction import extract_function_source_and_ast
from kestrix.interpreter.constant_registry import ConstantRegistry
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.function_registry import FunctionRegistry
from kestrix.interpreter.instruction_generator import _generate_instructions
from kestrix.interpreter.signature_extraction import _extract_function_signature


class Unit:
    """The registries of one program, for compiling functions one by one."""

    def __init__(self, *classes: type) -> None:
        self.classes = DataclassRegistry()
        if classes:
            self.classes.add_dataclasses(list(classes))
        self.pools = ConstantRegistry()
        self.functions = FunctionRegistry()

    def compile(self, func, name: str | None = None, *, receiver: dict | None = None):
        """(block structure, temp types) of `func` compiled under `name`; a method gets its receiver type."""
        func_ast, lines, filename = extract_function_source_and_ast(func)
        signature = _extract_function_signature(func, self.classes, ast_node=func_ast,
                                                is_method=receiver is not None, calling_object_type=receiver)
        return _generate_instructions(
            func_ast, signature, self.classes, name or func.__name__, self.pools,
            source_lines=lines, filename=filename, func_obj=func, function_signatures=self.functions,
            param_names=[a.arg for a in func_ast.args.args])

    def compile_init(self, cls: type):
        receiver = self.classes.make_object_type(cls)
        return self.compile(cls.__init__, f"{cls.__name__}.__init__", receiver=receiver)


def shape(block_structure):
    """Each block as (label, successors, falls through, live, [(op, operand_list)])."""
    return [
        (b.label, b.next_blocks, b.can_fall_through, b.is_live,
         [(i["op"], i["operand_list"]) for i in b.instructions])
        for b in block_structure["blocks"]
    ]


def storage(temp_types):
    return {t: info["storage_class"] for t, info in temp_types.items()}
