"""Resolution of callees and classes that no registry holds yet."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "symbol_resolver")

__all__ = ["SymbolResolver"]
