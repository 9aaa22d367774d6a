"""The node compilers of the expression entry, under one module name."""

from kestrix.interpreter.expressions import compile_attribute, compile_constant, compile_name

__all__ = ["compile_constant", "compile_name", "compile_attribute"]
