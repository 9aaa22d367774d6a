"""Static messages of assert statements."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "statements.assert_helpers")

__all__ = ["_format_fstring_literal", "extract_assert_message"]
