from types import SimpleNamespace

import pytest

from kestrix.interpreter import error_helpers as eh

from .records import BOOL, EMPTY_MARKER, FLOAT, INT, NONE_MARKER, nd, rec

PT = rec("Object", "Pt")
PT_OPT = rec("Object", "Pt", none=True)


@pytest.mark.parametrize("actual,expected,result", [
    (BOOL, INT, True), (BOOL, FLOAT, True), (INT, FLOAT, True), (INT, INT, True),
    (FLOAT, INT, False), (FLOAT, BOOL, False), (INT, BOOL, False),
    (PT, PT_OPT, True), (PT_OPT, PT, False), (PT, rec("Object", "Q"), False),
    (rec("Object", "Pt", is_const=True), PT_OPT, True),
    (rec("Enum", "E"), rec("Enum", "E"), True), (rec("Enum", "E"), rec("Enum", "F"), False),
    (rec("Int", level=1), rec("Float", level=1), False),
    (rec("Int", level=1), rec("Int", level=1, is_const=True), False),
    (rec("Int", level=1, is_const=True), rec("Int", level=1), False),
    (rec("Object", "Pt", 1), rec("Object", "Pt", 1, True), False),
    (nd("float64", 2), nd("float64", 2), True), (nd("float64"), nd("float64", 1), True),
    (nd("float64", 2), nd("float64", 1), False), (nd("float32", 1), nd("float64", 1), False),
    (nd("float64", 2, is_const=True), nd("float64", 2), False),
    (nd("float64", 2), nd("float64", 2, is_const=True), False),
    (rec("Int", ndarray_rank=4), INT, True),
    (NONE_MARKER, PT_OPT, True), (NONE_MARKER, PT, False), (NONE_MARKER, rec("Object", "Pt", 1, True), False),
    (NONE_MARKER, INT, False), (NONE_MARKER, NONE_MARKER, True),
    (EMPTY_MARKER, rec("Int", level=1), True), (EMPTY_MARKER, rec("Object", "Pt", 3, True, is_const=True), True),
    (EMPTY_MARKER, INT, False), (EMPTY_MARKER, PT_OPT, False), (EMPTY_MARKER, EMPTY_MARKER, True),
    (rec("Union", eo_union_members=[INT]), rec("Union", eo_union_members=[FLOAT]), True),
    (rec("Union"), INT, False), (INT, rec("Union"), False),
    (rec("Int", storage_class="ssa", compare=True), INT, True),
    ({"eo_runtime_type": "Int"}, INT, True),
    (rec("Str"), rec("Str"), True), (rec("Str"), rec("Int"), False),
    (EMPTY_MARKER, rec("Str", level=1), True),
    # Noneability is compared as stored for identity: None and False differ.
    (rec("Object", "Pt", none=None), PT, False), (rec("Object", "Pt", none=0), PT, True),
    ({"eo_runtime_type": "Object", "instance_type": "Pt"}, PT, True),
    (rec("Object", "Pt", none=1), PT_OPT, True), (rec("Object", "Pt", none=None), PT_OPT, True),
    (rec("Int", none=None), INT, True),
])
def test_is_subtype(actual, expected, result):
    assert eh.is_subtype(actual, expected) is result


# Lists of the markers are lists like any other: only the level-0 None and []
# literals fit by the marker rules.
@pytest.mark.parametrize("actual,expected", [
    (rec("Object", "KX!NoneType", 1), PT_OPT),
    (rec("Object", "KX!NoneType", 1), rec("Object", "Pt", 1, True)),
    (rec("Object", "KX!EmptyList", 1), rec("Int", level=1)),
    (rec("Object", "KX!EmptyList", 1), rec("Int", level=2)),
    (rec("Object", "KX!EmptyList", 2), rec("Int", level=1)),
])
def test_marker_lists_are_not_markers(actual, expected):
    assert eh.is_subtype(actual, expected) is False


def test_is_subtype_needs_both_categories():
    with pytest.raises(KeyError):
        eh.is_subtype({"instance_type": "Pt"}, PT)
    with pytest.raises(KeyError):
        eh.is_subtype(PT, {})


LINES = ["def f(a):\n", "    v = a\n"]
N = SimpleNamespace(lineno=2)
HEAD = "In function 'f' (m.py), line 2: "
CTX = "\n  Line 1: def f(a):\n  Line 2:     v = a"


@pytest.mark.parametrize("var_name,message", [
    ("argument_x", "Type mismatch for argument 'x': expected Int, got Float"),
    ("argument_argument_y", "Type mismatch for argument 'argument_y': expected Int, got Float"),
    ("my_argument_z", "Type mismatch: cannot assign Float to variable 'my_argument_z' (expected Int)"),
    ("v", "Type mismatch: cannot assign Float to variable 'v' (expected Int)"),
    (None, "Type mismatch: expected Int, got Float"),
    ("", "Type mismatch: expected Int, got Float"),
])
def test_type_mismatch_error(var_name, message):
    assert eh.format_type_mismatch_error("f", LINES, N, var_name, "Int", "Float", "m.py") == HEAD + message + CTX


def test_other_message_texts():
    assert eh.format_field_type_error("f", LINES, N, "pos", "Float", "Int", "m.py") == (
        HEAD + "Cannot assign Int to field 'pos' (expected Float)" + CTX)
    assert eh.format_uninitialized_error("f", LINES, N, "v", "m.py") == (
        HEAD + "Variable 'v' is used before being defined. Variable must be defined before use." + CTX)
    assert eh.format_parameter_redeclaration_error("f", LINES, N, "a", "m.py") == (
        HEAD + "Cannot redeclare function parameter 'a' with a type annotation. Parameter 'a' is already "
        "declared in the function signature. If you want to reassign the parameter, use: a = value (without "
        "the type annotation)." + CTX)
    assert eh.format_uninitialized_error("f", None, None, "v") == (
        "In function 'f': Variable 'v' is used before being defined. Variable must be defined before use.")


@pytest.mark.parametrize("expected,received,message", [
    (2, 0, "Cannot use statement-only expression in Unary operation. Expressions like list.append() and "
           "list.sort() don't return a value and can only be used as statements in Morvel compiled code."),
    (1, 2, "Unary operation requires single value, but got 2 value(s)"),
    (1, 1, "Unary operation requires single value, but got 1 value(s)"),
    (2, 3, "Unary operation requires 2 value(s), but got 3 value(s)"),
    # Counts are compared and shown as the host compares and shows them.
    (True, 2, "Unary operation requires single value, but got 2 value(s)"),
    (2 ** 70, 2 ** 64, "Unary operation requires 1180591620717411303424 value(s), but got 18446744073709551616 "
                       "value(s)"),
    ("1", 2, "Unary operation requires 1 value(s), but got 2 value(s)"),
    (1, 0.0, "Cannot use statement-only expression in Unary operation. Expressions like list.append() and "
             "list.sort() don't return a value and can only be used as statements in Morvel compiled code."),
])
def test_value_count_error(expected, received, message):
    assert eh.make_value_count_error("Unary operation", expected, received) == message
