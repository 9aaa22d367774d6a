"""For loops over range(...), enumerate(<list>) and lists, and their lowerings."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "statements.for_loop")
