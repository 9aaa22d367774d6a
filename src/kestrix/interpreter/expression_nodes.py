"""The node compilers of the expression entry, under one module name."""

from kestrix.interpreter.expressions import (
    compile_attribute,
    compile_binop,
    compile_cast_call,
    compile_compare,
    compile_constant,
    compile_name,
    compile_unaryop,
)

__all__ = [
    "compile_constant",
    "compile_name",
    "compile_attribute",
    "compile_binop",
    "compile_compare",
    "compile_unaryop",
    "compile_cast_call",
]
