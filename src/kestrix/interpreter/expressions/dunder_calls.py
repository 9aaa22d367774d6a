"""User containers: len(), element reads and item assignment through __len__, __getitem__ and __setitem__."""

from kestrix.interpreter._reexport import reexport
reexport(globals(), "expressions.dunder_calls")
