"""Statement compilers of the Morvel front end."""

from .statement_compiler import compile_statements

__all__ = ["compile_statements"]
