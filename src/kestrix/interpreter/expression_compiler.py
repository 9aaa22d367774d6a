"""The one entry through which every expression of a function body is compiled."""

from kestrix.interpreter._reexport import reexport
from kestrix.interpreter.control_flow_context import ControlFlowContext
from kestrix.interpreter.error_helpers import format_error_with_context
from kestrix.interpreter.expression_nodes import (
    compile_attribute,
    compile_binop,
    compile_compare,
    compile_constant,
    compile_name,
    compile_unaryop,
)

reexport(globals(), "expression_compiler")

__all__ = ["compile_expression"]
