"""The layout of compile errors, the location note, subtyping and type-error texts."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "error_helpers")

__all__ = [
    "format_error_with_context",
    "attach_location_note",
    "format_type_mismatch_error",
    "format_field_type_error",
    "format_uninitialized_error",
    "format_parameter_redeclaration_error",
    "format_type_info",
    "format_field_type",
    "is_subtype",
    "make_value_count_error",
]
