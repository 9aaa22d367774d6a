"""If statements and the compile-time protocol dispatch of implements()."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "statements.if_statement")
