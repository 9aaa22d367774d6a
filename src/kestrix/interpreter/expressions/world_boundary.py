"""The gate of every call into a separate-world object: clone fusion and the admission of arguments and results."""

from kestrix.interpreter._reexport import reexport
reexport(globals(), "expressions.world_boundary")
