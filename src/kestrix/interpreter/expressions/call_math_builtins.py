"""Backend built-in calls and the math, aggregate, copy and utility built-ins."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "expressions.call_math_builtins")
