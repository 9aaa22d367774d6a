"""Literal constants compiled into one instruction each."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "expressions.constants")
