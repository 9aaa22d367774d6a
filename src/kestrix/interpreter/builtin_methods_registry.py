"""Signatures of the methods the backend provides on the built-in generator types."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "builtin_methods_registry")

__all__ = ["BUILTIN_METHODS_LIST", "BUILTIN_METHODS", "BUILTIN_OBJECT_TYPES", "is_builtin_object_type",
           "get_builtin_method_signature", "has_builtin_method"]
