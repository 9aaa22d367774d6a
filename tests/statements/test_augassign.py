"""Augmented assignment: read-modify-write and in-place list operations."""

import pytest

from . import models_augassign as m
from .conftest import assert_refused, compile_function, display

RET = {"op": "RETURN", "temps": []}


def test_float_variable_plus_literal_retypes_the_literal():
    c = compile_function(m.add_literal_to_float)
    one = c.floats().index(1.0)
    assert c.instructions[2:] == [
        {"op": "LOAD_CONST", "const_index": one, "temp": 2},
        {"op": "ADD", "left_temp": 1, "right_temp": 2, "temp": 3},
        {"op": "MOVE", "src_temp": 3, "temp": 1},
        {"op": "RETURN", "temps": [1]},
    ]
    assert display(c, 2) == "Float"


@pytest.mark.parametrize(
    "func, expected",
    [
        # The target's parts and its current value come first, then the value,
        # as CPython evaluates `target op= value`.
        (m.add_to_field, [
            {"op": "LOAD_FIELD", "obj_temp": 0, "field_index": 0, "temp": 2},
            {"op": "ADD", "left_temp": 2, "right_temp": 1, "temp": 3},
            {"op": "STORE_FIELD", "obj_temp": 0, "field_index": 0, "temp": 3},
        ]),
        (m.add_to_list_element, [
            {"op": "LIST_GET", "list_temp": 0, "index_temp": 1, "temp": 2},
            "LOAD_CONST",
            {"op": "ADD", "left_temp": 2, "right_temp": 3, "temp": 4},
            {"op": "LIST_SET", "list_temp": 0, "index_temp": 1, "value_temp": 4},
        ]),
        (m.add_to_nested_field, [
            {"op": "LOAD_FIELD", "obj_temp": 0, "field_index": 0, "temp": 2},
            {"op": "LOAD_FIELD", "obj_temp": 2, "field_index": 0, "temp": 3},
            {"op": "ADD", "left_temp": 3, "right_temp": 1, "temp": 4},
            {"op": "STORE_FIELD", "obj_temp": 2, "field_index": 0, "temp": 4},
        ]),
        (m.index_read_before_value, [
            {"op": "LIST_GET", "list_temp": 1, "index_temp": 2, "temp": 3},
            {"op": "LIST_GET", "list_temp": 0, "index_temp": 3, "temp": 4},
            "LOAD_CONST",
            {"op": "LIST_GET", "list_temp": 1, "index_temp": 5, "temp": 6},
            {"op": "ADD", "left_temp": 4, "right_temp": 6, "temp": 7},
            {"op": "LIST_SET", "list_temp": 0, "index_temp": 3, "value_temp": 7},
        ]),
        (m.add_to_matrix_element, [
            {"op": "ARRAY_GET", "array_temp": 0, "index_temps": [1, 2], "temp": 3},
            "LOAD_CONST",
            {"op": "ADD", "left_temp": 3, "right_temp": 4, "temp": 5},
            {"op": "ARRAY_SET", "array_temp": 0, "index_temps": [1, 2], "value_temp": 5},
        ]),
        (m.extend_parameter, [
            "LOAD_CONST", "LOAD_CONST", {"op": "NEW_LIST", "arg_temps": [1, 2], "temp": 3},
            {"op": "LIST_EXTEND", "list_temp": 0, "other_temp": 3},
        ]),
        (m.repeat_parameter, ["LOAD_CONST", {"op": "LIST_REPEAT_INPLACE", "list_temp": 0, "count_temp": 1}]),
        (m.repeat_by_bool, ["LOAD_CONST", {"op": "LIST_REPEAT_INPLACE", "list_temp": 0, "count_temp": 1}]),
        (m.extend_field, [
            {"op": "LOAD_FIELD", "obj_temp": 0, "field_index": 2, "temp": 2},
            {"op": "NEW_LIST", "arg_temps": [1], "temp": 3},
            {"op": "LIST_EXTEND", "list_temp": 2, "other_temp": 3},
        ]),
    ],
    ids=lambda v: getattr(v, "__name__", ""),
)
def test_sequences(func, expected):
    c = compile_function(func)
    got = c.instructions
    assert len(got) == len(expected) + 1 and got[-1] == RET
    for instr, want in zip(got, expected):
        assert instr["op"] == want if isinstance(want, str) else instr == want


def test_list_literal_extending_a_float_list_is_retyped():
    c = compile_function(m.extend_float_list_with_literal)
    assert c.ops() == ["LOAD_CONST", "LOAD_CONST", "NEW_LIST", "LIST_EXTEND", "RETURN"]
    assert [display(c, t) for t in (1, 2, 3)] == ["Float", "Float", "list[Float]"]


@pytest.mark.parametrize(
    "func, message",
    [
        # Bool + Int is an int in CPython, so it does not fit back into a Bool.
        (m.add_flag, "Type mismatch: cannot assign Int to variable 'flag' (expected Bool)"),
        (m.add_half_to_int, "Type mismatch: cannot assign Float to variable 'i' (expected Int)"),
        (m.divide_int, "Type mismatch: cannot assign Float to variable 'i' (expected Int)"),
        (m.add_to_parameter, "Cannot assign to parameter 'n'. Function parameters are read-only."),
        (m.add_to_unknown, "Variable 'y' is used before being defined. Variable must be defined before use."),
        (m.subtract_lists, "Operator Sub= is not supported for list types"),
        (m.bitor_list, "Operator BitOr= is not supported for list types"),
        (m.extend_const_list, "Cannot apply Add= to a const list."),
        (m.subtract_const_list, "Cannot apply Sub= to a const list."),
        (m.repeat_by_float, "List *= requires an integer count, got Float"),
        (m.extend_with_other_type, "Type mismatch: expected list[Float], got list[Int]"),
        (m.add_to_missing_field, "Field 'missing' not found in class 'Counter'"),
        (m.add_to_matrix_row,
         "Binary operation requires scalar Int/Bool/Float operands, got Object(KX!NDArray[float64, rank=1]) and Float"),
        (m.bitor_int, "Unsupported binary operation: BitOr"),
        (m.repeat_by_float_over_lines, "List *= requires an integer count, got Float"),
        (m.float_into_int_field_over_lines, "Type mismatch: expected Int, got Float"),
        (m.repeat_by_none, "List *= requires an integer count, got Object(KX!NoneType)"),
        (m.power_of_list, "Operator Pow= is not supported for list types"),
    ],
    ids=lambda v: getattr(v, "__name__", ""),
)
def test_refusals(func, message):
    assert_refused(func, message)

