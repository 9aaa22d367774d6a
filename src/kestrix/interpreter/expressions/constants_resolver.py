"""Compile-time constants: module numbers, Booleans and enum members."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "expressions.constants_resolver")
