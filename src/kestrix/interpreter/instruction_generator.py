"""Re-export of the compiler core's `instruction_generator` module."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "instruction_generator")
