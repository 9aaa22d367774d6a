"""Expression compilers of the Morvel front end, one module per node kind.

The package publishes the node compilers that the expression entry dispatches
to; each lives in its own module and is re-exported here.
"""

from kestrix.interpreter.expressions.attributes import compile_attribute
from kestrix.interpreter.expressions.binary_ops import compile_binop
from kestrix.interpreter.expressions.call_cast_helper import compile_cast_call
from kestrix.interpreter.expressions.comparisons import compile_compare
from kestrix.interpreter.expressions.constants import compile_constant
from kestrix.interpreter.expressions.names import compile_name
from kestrix.interpreter.expressions.subscript import compile_subscript
from kestrix.interpreter.expressions.unary_ops import compile_unaryop

__all__ = [
    "compile_constant",
    "compile_name",
    "compile_attribute",
    "compile_subscript",
    "compile_binop",
    "compile_compare",
    "compile_unaryop",
    "compile_cast_call",
]
