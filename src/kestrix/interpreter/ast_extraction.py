"""Function intake (syntax tree, source lines, file name) and call discovery."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "ast_extraction")

__all__ = ["extract_function_source_and_ast", "extract_function_ast", "extract_function_ast_from_source",
           "extract_method_from_dataclass", "find_function_calls"]
