"""List and array element reads, list copies and array shape reads."""

from kestrix.interpreter._reexport import reexport
from kestrix.interpreter.error_helpers import format_error_with_context
from kestrix.interpreter.type_utils import (
    copy_type_info_with_storage,
    format_type_info,
    is_placeholder_list_type,
    is_temp_const,
    make_type_info,
    raise_placeholder_list_type_error,
)

reexport(globals(), "expressions.subscript")
