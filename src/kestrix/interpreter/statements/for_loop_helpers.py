"""Loop variables, range bounds, list iterables and loop-header callees."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "statements.for_loop_helpers")
