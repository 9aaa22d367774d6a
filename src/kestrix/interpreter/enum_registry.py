"""The enum registry: the user's enum classes with their qualified names and member counts."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "enum_registry")
