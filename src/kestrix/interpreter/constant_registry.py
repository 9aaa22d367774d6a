"""The program's constant pools."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "constant_registry")

__all__ = ["ConstantRegistry"]
