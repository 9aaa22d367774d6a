"""Names read as values: parameters, variables, module constants."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "expressions.names")
