"""Function intake (syntax tree, source lines, file name) and call discovery."""

import ast

from kestrix.interpreter._reexport import reexport

reexport(globals(), "ast_extraction")


class FunctionFinder(ast.NodeVisitor):
    """Visitor form of the nested-function search: after ``visit(tree)``,
    ``found`` is the outermost ``def`` named ``target_name`` (None when there is none)."""

    def __init__(self, target_name):
        self.target_name = target_name
        self.found = None

    def visit_FunctionDef(self, node):
        # The core's search covers this definition and everything inside it.
        if self.found is None:
            self.found = _find_nested_function(node, self.target_name)  # noqa: F821 (re-exported)


class CallFinder(ast.NodeVisitor):
    """Visitor form of call discovery: after ``visit(tree)``, the plain names
    called anywhere in the tree, split into ``user_calls`` and ``builtin_calls``."""

    def __init__(self):
        self.user_calls = set()
        self.builtin_calls = set()

    def visit_Call(self, node):
        # The core's discovery covers this call and every call inside it.
        user, builtin = find_function_calls(node)  # noqa: F821 (re-exported)
        self.user_calls |= user
        self.builtin_calls |= builtin


__all__ = ["extract_function_source_and_ast", "extract_function_ast", "extract_function_ast_from_source",
           "extract_method_from_dataclass", "find_function_calls"]
