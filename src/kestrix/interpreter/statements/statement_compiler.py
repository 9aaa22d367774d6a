"""The statement compiler: statement lists, value fitting, back-patching and conditions."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "statements.statement_compiler")
