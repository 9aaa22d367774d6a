"""Shared routines of call compilation: parameter lists, the argument split, named
binding of built-in calls, and the emitters of CALL, CALL_SELF, NEW and NEW_UNINIT."""

from kestrix.interpreter._reexport import reexport
reexport(globals(), "expressions.call_helpers")
