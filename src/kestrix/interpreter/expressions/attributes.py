"""Field reads, enum values and dotted module constants."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "expressions.attributes")
