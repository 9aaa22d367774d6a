"""Registered function names: parameter type tokens, mangled names and base names."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "type_mangling")

__all__ = ["type_token", "mangle", "base_of"]
