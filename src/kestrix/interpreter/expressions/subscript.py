"""List and array element reads, list copies and array shape reads."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "expressions.subscript")
