"""Text views of compiled functions: instruction lines, block listings and metadata reports."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "function_formatters")

__all__ = [
    "_format_function_instructions",
    "_get_function_metadata",
    "_format_function_metadata",
    "_get_label_to_block",
    "_get_all_instructions",
    "_format_instruction",
    "_temp_annotation",
    "_format_type_with_storage",
    "_format_type",
]
