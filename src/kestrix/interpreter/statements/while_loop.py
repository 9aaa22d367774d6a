"""While loops, break and continue."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "statements.while_loop")
