"""NumPy array creators, whole-array reductions and random-generator creators."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "expressions.call_numpy_builtins")
