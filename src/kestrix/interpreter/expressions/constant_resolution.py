"""The plain resolver of module-level numbers."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "expressions.constant_resolution")
