"""Every operator refusal, with its exact message."""

import pytest

from . import models as m
from .harness import compile_error

EQUALITY = "Comparison with ==/!= between {} is always decided in Python: values of these kinds are never equal. " \
    "Compare values of the same kind."
IDENTITY = "Identity comparison (is/is not) between {} can never be true in Python: values of these kinds are never " \
    "identical. Compare values of the same kind."
NUMERIC_IS = "Identity comparison (is/is not) is not allowed for numeric types, got {}. In Python, comparing " \
    "numeric values with 'is' is always incorrect; use '==' for value comparison."

REFUSALS = [
    # binop
    (m.bad_pow_negative_literal, "Cannot raise an Int to a negative integer literal power: in Python the result "
     "would be a Float. Write the base as a Float instead (for example 2.0 ** -1)."),
    (m.bad_pow_negative_literal_var, "Cannot raise an Int to a negative integer literal power: in Python the result "
     "would be a Float. Write the base as a Float instead (for example 2.0 ** -1)."),
    (m.bad_pow_signed_negative_literal, "Cannot raise an Int to a negative integer literal power: in Python the "
     "result would be a Float. Write the base as a Float instead (for example 2.0 ** -1)."),
    (m.bad_bitor, "Unsupported binary operation: BitOr"),
    (m.bad_lshift, "Unsupported binary operation: LShift"),
    (m.bad_bitxor, "Unsupported binary operation: BitXor"),
    (m.bad_list_minus, "Binary operation requires scalar Int/Bool/Float operands, got list[Int] and list[Int]"),
    (m.bad_scalar_plus_list, "Binary operation requires scalar Int/Bool/Float operands, got Int and list[Int]"),
    (m.bad_empty_plus_list,
     "Binary operation requires scalar Int/Bool/Float operands, got Object(KX!EmptyList) and list[Int]"),
    (m.bad_empty_times_count,
     "Binary operation requires scalar Int/Bool/Float operands, got Object(KX!EmptyList) and Int"),
    (m.bad_none_plus_one, "Binary operation requires scalar Int/Bool/Float operands, got Object(KX!NoneType) and Int"),
    (m.bad_enum_plus, "Binary operation requires scalar Int/Bool/Float operands, got Enum(Color) and Int"),
    (m.bad_object_times, "Binary operation requires scalar Int/Bool/Float operands, got Object(Point) and Int"),
    (m.bad_array_plus,
     "Binary operation requires scalar Int/Bool/Float operands, got Object(KX!NDArray[float64, rank=1]) and Float"),
    (m.bad_concat_scalar, "List + requires two list operands of the same type, got list[Int] + Int"),
    (m.bad_concat_empty, "List + requires two list operands of the same type, got list[Int] + Object(KX!EmptyList)"),
    (m.bad_concat_float_into_int, "Type mismatch: expected Int, got Float"),
    (m.bad_repeat_float, "List * requires an integer count, got Float"),
    (m.bad_repeat_float_left, "List * requires an integer count, got Float"),
    (m.bad_repeat_list, "List * requires an integer count, got list[Int]"),
    # unary
    (m.bad_neg_list, "Unary minus only supported for scalar Int/Bool/Float, got list[Int]"),
    (m.bad_plus_object, "Unary plus only supported for scalar Int/Bool/Float, got Object(Point)"),
    (m.bad_neg_enum, "Unary minus only supported for scalar Int/Bool/Float, got Enum(Color)"),
    (m.bad_not_enum, "Cannot use Enum(Color) as boolean: enum values are always truthy in Python, making this "
     "check misleading"),
    (m.bad_invert, "Unsupported unary operation: Invert"),
    # compare
    (m.bad_chain, "Only single comparison supported"),
    (m.bad_eq_chain, "Only single comparison supported"),
    (m.bad_is_true, NUMERIC_IS.format("Bool and Bool")),
    (m.bad_is_none_int, NUMERIC_IS.format("Int and Object(KX!NoneType)")),
    (m.bad_is_none_array, "'is None' comparison is always False for Object(KX!NDArray[float64, rank=1]): built-in "
     "types (ndarrays, generators) can never be None"),
    (m.bad_is_empty_list, "Identity comparison (is/is not) is not appropriate for empty list literals. Use '==' for "
     "value comparison instead."),
    (m.bad_is_none_int_list, "None can only be compared to objects using 'is', got list[Int]"),
    (m.bad_is_none_enum, "None can only be compared to objects using 'is', got Enum(Color)"),
    (m.bad_eq_enum_int, EQUALITY.format("Enum(Color) and Int")),
    (m.bad_eq_enum_other_enum, EQUALITY.format("Enum(Color) and Enum(Shape)")),
    (m.bad_eq_int_none, EQUALITY.format("Int and Object(KX!NoneType)")),
    (m.bad_ne_int_object, EQUALITY.format("Int and Object(Point)")),
    (m.bad_eq_int_list, EQUALITY.format("Int and list[Int]")),
    (m.bad_eq_list_kinds, EQUALITY.format("list[Int] and list[Enum(Color)]")),
    (m.bad_eq_list_levels, EQUALITY.format("list[Int] and list[list[Int]]")),
    (m.bad_is_enum_object, IDENTITY.format("Enum(Color) and Object(Point)")),
    (m.bad_is_list_kinds, IDENTITY.format("list[Object(Point)] and list[Int]")),
    # Without the driver's register_function no generated equality can be made.
    (m.bad_eq_objects, "Cannot compare with ==/!= here: ==/!= between user objects or nested lists requires a "
     "Program compilation context."),
    (m.bad_ne_nested, "Cannot compare with ==/!= here: ==/!= between user objects or nested lists requires a "
     "Program compilation context."),
    (m.in_points, "'in' / 'not in' over list[Object(Point)] is not supported: 'Point' compares by value (==), which "
     "CPython uses for membership, while the compiled test compares references. Compare with == in a loop instead"),
    # ordering
    (m.bad_order_object_int, "Ordering requires both operands to be the same orderable object type, got "
     "Object(Point) and Int"),
    (m.bad_order_int_object, "Ordering requires both operands to be the same orderable object type, got Int and "
     "Object(Point)"),
    (m.bad_order_classes, "Ordering of objects requires both operands to be the same user class, got Object(Point) "
     "and Object(Rect)"),
    (m.bad_order_int_none, "Ordering requires both operands to be the same orderable object type, got Int and "
     "Object(KX!NoneType)"),
    (m.bad_order_none_none, "Ordering of objects requires both operands to be the same user class, got "
     "Object(KX!NoneType) and Object(KX!NoneType)"),
    (m.bad_order_optional, "Ordering of Point | None is not supported (None cannot be ordered), got Object(Point?) "
     "and Object(Point). Check 'is not None' first and use a statically non-optional value."),
    (m.bad_order_not_orderable, "Cannot order 'Rect' with <,<=,>,>=: 'Rect' is not declared @dataclass(order=True). "
     "Make it a @dataclass(order=True) whose leading fields are int/bool (or all float) and mark any trailing fields "
     "dataclasses.field(compare=False)."),
    (m.bad_order_rect_lists, "Cannot order list[Rect]: element type 'Rect' is not orderable: 'Rect' is not declared "
     "@dataclass(order=True)"),
    (m.bad_order_list_categories, "Ordering of lists requires matching element category (both int/bool or both "
     "float), got list[Int] and list[Float]"),
    (m.bad_order_list_scalar, "Ordering requires both operands to be flat lists, got list[Int] and Int"),
    (m.bad_order_nested, "Ordering is only supported for flat lists (list_level == 1), got list[list[Int]] and "
     "list[list[Int]]"),
    (m.bad_order_enum_lists, "Ordering of lists requires int/bool or float elements, got list[Enum(Color)] and "
     "list[Enum(Color)]"),
    (m.bad_order_optional_lists, "Ordering of list[Point | None] is not supported (None elements cannot be "
     "ordered)"),
    (m.bad_order_empty_list, "Ordering requires both operands to be the same orderable object type, got "
     "Object(KX!EmptyList) and list[Int]"),
    (m.bad_order_enums, "Ordering comparison only supported for scalar Int/Bool/Float, orderable objects, or flat "
     "lists of these, got Enum(Color) and Enum(Color)"),
    (m.bad_order_object_list_classes, "Ordering of object lists requires the same user object element class, got "
     "list[Object(Point)] and list[Object(Rect)]"),
    # membership
    (m.bad_in_empty, "'in' / 'not in' requires a list on the right, got Object(KX!EmptyList)"),
    (m.bad_in_placeholder, "Cannot use membership test with underspecified list type list[Object(KX!NoneType)]. "
     "Please add a type annotation."),
    (m.bad_in_nested, "'in' / 'not in' is only supported for flat lists (list_level == 1), got list[list[Int]]"),
    (m.bad_in_float_into_int, "Type mismatch: expected Int, got Float"),
    (m.bad_in_scalar, "'in' / 'not in' requires a list on the right, got Int"),
    # logical
    (m.bad_and_enums, "Cannot use Enum(Color) as boolean: enum values are always truthy in Python, making this check "
     "misleading"),
    (m.bad_and_flag_enum, "AND operation operands have incompatible types: cannot mix numeric and enum types: Bool "
     "and Enum(Color)"),
    (m.bad_or_nones, "OR operation operands have incompatible types: cannot infer object type from only None: "
     "Object(KX!NoneType) and Object(KX!NoneType)"),
    (m.bad_and_empties, "AND operation operands have incompatible types: cannot infer list element type from only "
     "empty list: Object(KX!EmptyList) and Object(KX!EmptyList)"),
    # ifexp
    (m.bad_ifexp_nones, "Conditional expression branches have incompatible types: cannot infer object type from "
     "only None: Object(KX!NoneType) and Object(KX!NoneType)"),
    (m.bad_ifexp_empties, "Conditional expression branches have incompatible types: cannot infer list element type "
     "from only empty list: Object(KX!EmptyList) and Object(KX!EmptyList)"),
    (m.bad_ifexp_int_object, "Conditional expression branches have incompatible types: cannot mix numeric and "
     "object types: Int and Object(Point)"),
    # a branch is fitted to the unified type, never reinterpreted as it
    (m.bad_ifexp_list_kinds, "Type mismatch: expected list[Float], got list[Int]"),
    (m.bad_ifexp_const_and_mutable, "Type mismatch: expected const list[Int], got list[Int]"),
    # a list literal holding a list variable cannot be retyped to the unified type
    (m.bad_ifexp_stale_literal_true, "Cannot back-patch NEW_LIST for true branch of conditional expression: list is "
     "not fresh."),
    (m.bad_ifexp_stale_literal_false, "Cannot back-patch NEW_LIST for false branch of conditional expression: list "
     "is not fresh."),
    (m.bad_ifexp_enum_condition, "Cannot use Enum(Color) as boolean: enum values are always truthy in Python, making "
     "this check misleading"),
    # generators, arrays and placeholder lists
    (m.bad_matmult, "Unsupported binary operation: MatMult"),
    (m.bad_is_none_generator, "Identity comparison (is/is not) is not allowed for built-in object types, got "
     "Object(KX!Generator) and Object(KX!NoneType)"),
    (m.bad_is_generators, "Identity comparison (is/is not) is not allowed for built-in object types, got "
     "Object(KX!Generator) and Object(KX!Generator)"),
    (m.bad_is_generator_int, NUMERIC_IS.format("Object(KX!Generator) and Int")),
    (m.bad_is_none_array_list, "'is None' comparison is always False for list[Object(KX!NDArray[float64, rank=1])]: "
     "built-in types (ndarrays, generators) can never be None"),
    (m.bad_is_none_placeholder, "'is None' comparison is always False for list[Object(KX!EmptyList)]: built-in "
     "types (ndarrays, generators) can never be None"),
    (m.bad_is_list_number_kinds, IDENTITY.format("list[Int] and list[Enum(Color)]")),
    (m.bad_order_arrays, "Ordering of objects requires both operands to be the same user class, got "
     "Object(KX!NDArray[float64, rank=1]) and Object(KX!NDArray[float64, rank=1])"),
    (m.bad_order_object_none, "Ordering of objects requires both operands to be the same user class, got "
     "Object(Point) and Object(KX!NoneType)"),
    (m.bad_order_generators, "Ordering of objects requires both operands to be the same user class, got "
     "Object(KX!Generator) and Object(KX!Generator)"),
    (m.bad_order_int_list_object_list, "Ordering of object lists requires the same user object element class, got "
     "list[Int] and list[Object(Point)]"),
    (m.bad_order_array_lists, "Ordering of object lists requires the same user object element class, got "
     "list[Object(KX!NDArray[float64, rank=1])] and list[Object(KX!NDArray[float64, rank=1])]"),
    (m.bad_not_placeholder, "Cannot use truthiness check with underspecified list type list[Object(KX!NoneType)]. "
     "Please add a type annotation."),
    (m.bad_and_placeholder, "Cannot use truthiness check with underspecified list type list[Object(KX!NoneType)]. "
     "Please add a type annotation."),
    (m.bad_not_generator, "Cannot use Object(KX!Generator) as boolean: generators are always truthy in Python, "
     "making this check misleading"),
]


@pytest.mark.parametrize("func, message", REFUSALS, ids=[f.__name__ for f, _ in REFUSALS])
def test_refusal(func, message):
    assert compile_error(func).message == message
