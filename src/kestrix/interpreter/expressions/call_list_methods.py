"""Methods of list values: append, extend, pop, copy, clear, sort."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "expressions.call_list_methods")
