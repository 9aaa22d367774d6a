"""The one entry through which every expression of a function body is compiled."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "expression_compiler")

__all__ = ["compile_expression"]
