"""Re-export of the compiler core's `definite_assignment` module."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "definite_assignment")
