"""Field reads, enum values and dotted module constants."""

from kestrix.interpreter._reexport import reexport
from kestrix.interpreter.error_helpers import format_error_with_context
from kestrix.interpreter.expressions.constants_resolver import _extract_qualified_name, try_compile_constant
from kestrix.interpreter.expressions.names import check_name_exists_in_scope
from kestrix.interpreter.type_utils import format_type_info, is_scalar_enum, is_scalar_object, make_type_info

reexport(globals(), "expressions.attributes")
