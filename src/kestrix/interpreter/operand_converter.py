"""Re-export of the compiler core's `operand_converter` module."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "operand_converter")
