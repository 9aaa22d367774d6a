"""Building, copying, classifying, comparing, unifying and displaying type records."""

from kestrix.interpreter._reexport import reexport
from kestrix.interpreter.types import TempInfo, TypeInfo

reexport(globals(), "type_utils")

NoneType = type(None)

__all__ = [
    "TypeInfo",
    "TempInfo",
    "extract_type_info",
    "copy_type_info_with_storage",
    "BOOL_TYPE_INFO",
    "make_type_info",
    "is_scalar_int",
    "is_scalar_bool",
    "is_scalar_int_or_bool",
    "is_scalar_float",
    "is_scalar_object",
    "is_scalar_numeric",
    "is_list",
    "is_temp_const",
    "find_common_type",
    "format_type_info",
    "object_certainly_not_none",
    "_types_match_exactly",
    "_is_user_defined_object",
    "is_builtin_object",
    "is_empty_list_signalling_value",
    "is_none_signalling_value",
    "is_placeholder_list_type",
    "raise_placeholder_list_type_error",
]
