"""Signatures of the methods the backend provides on the built-in generator types."""

import typing as _typing

from kestrix.interpreter._reexport import reexport
from kestrix.interpreter.types import TypeInfo as _TypeInfo

reexport(globals(), "builtin_methods_registry")


class BuiltinMethodSignature(_typing.TypedDict):
    """The signature of one built-in method: the receiver's type first in `inputs`."""

    inputs: list[_TypeInfo]
    outputs: list[_TypeInfo]
    param_names: list[str]


__all__ = ["BuiltinMethodSignature", "BUILTIN_METHODS_LIST", "BUILTIN_METHODS", "BUILTIN_OBJECT_TYPES",
           "is_builtin_object_type", "get_builtin_method_signature", "has_builtin_method"]
