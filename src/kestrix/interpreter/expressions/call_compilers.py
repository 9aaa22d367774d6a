"""Core compilation logic for function calls, constructor calls and method calls."""

from kestrix.interpreter._reexport import reexport
reexport(globals(), "expressions.call_compilers")
