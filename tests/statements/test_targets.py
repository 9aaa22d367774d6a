"""Assignment to fields, list elements and ndarray elements."""

import pytest

from . import models_targets as m
from .conftest import assert_refused, compile_function, display

RET = {"op": "RETURN", "temps": []}


@pytest.mark.parametrize(
    "func, expected",
    [
        (m.set_field, [{"op": "STORE_FIELD", "obj_temp": 0, "field_index": 1, "temp": 1}]),
        (m.set_field_widened, [
            {"op": "CAST", "src_temp": 1, "temp": 2},
            {"op": "STORE_FIELD", "obj_temp": 0, "field_index": 0, "temp": 2},
        ]),
        (m.set_nested_field, [
            {"op": "LOAD_FIELD", "obj_temp": 0, "field_index": 0, "temp": 2},
            {"op": "STORE_FIELD", "obj_temp": 2, "field_index": 1, "temp": 1},
        ]),
        (m.set_optional_field_none, [
            {"op": "LOAD_NONE_REF", "temp": 1},
            {"op": "STORE_FIELD", "obj_temp": 0, "field_index": 2, "temp": 1},
        ]),
        (m.set_list_element, [{"op": "LIST_SET", "list_temp": 0, "index_temp": 1, "value_temp": 2}]),
        (m.set_nested_list_element, [
            {"op": "LIST_GET", "list_temp": 0, "index_temp": 1, "temp": 4},
            {"op": "LIST_SET", "list_temp": 4, "index_temp": 2, "value_temp": 3},
        ]),
        (m.set_matrix_element, [{"op": "ARRAY_SET", "array_temp": 0, "index_temps": [1, 2], "value_temp": 3}]),
        (m.set_matrix_row, [{"op": "ARRAY_SET", "array_temp": 0, "index_temps": [1], "value_temp": 2}]),
        (m.set_whole_array, [{"op": "ARRAY_SET", "array_temp": 0, "index_temps": [], "value_temp": 1}]),
        # The object expression is compiled once and serves the read and the write.
        (m.add_to_nested_field, [
            {"op": "LOAD_FIELD", "obj_temp": 0, "field_index": 0, "temp": 2},
            {"op": "LOAD_FIELD", "obj_temp": 2, "field_index": 1, "temp": 3},
            {"op": "ADD", "left_temp": 3, "right_temp": 1, "temp": 4},
            {"op": "STORE_FIELD", "obj_temp": 2, "field_index": 1, "temp": 4},
        ]),
    ],
    ids=lambda v: getattr(v, "__name__", ""),
)
def test_stores(func, expected):
    assert compile_function(func).instructions == [*expected, RET]


def test_optional_field_receives_a_retyped_none():
    c = compile_function(m.set_optional_field_none)
    assert display(c, 1) == "Object(Point?)"


def test_int_into_float_list_element_is_cast_after_the_index():
    c = compile_function(m.set_list_element_widened)
    assert c.ops() == ["LOAD_CONST", "CAST", "LIST_SET", "RETURN"]
    load, cast, store, _ = c.instructions
    assert cast == {"op": "CAST", "src_temp": 1, "temp": 3}
    assert store == {"op": "LIST_SET", "list_temp": 0, "index_temp": load["temp"], "value_temp": 3}
    assert display(c, 3) == "Float"


def test_list_literal_stored_into_a_row_is_retyped_to_the_row_type():
    c = compile_function(m.set_row)
    assert c.ops() == ["LOAD_CONST", "LOAD_CONST", "NEW_LIST", "LIST_SET", "RETURN"]
    assert c.instructions[3] == {"op": "LIST_SET", "list_temp": 0, "index_temp": 1, "value_temp": 4}
    assert display(c, 4) == "list[Int]" and c.temp_types[4]["storage_class"] == "ssa"


def test_int_array_element_takes_an_int():
    c = compile_function(m.set_int_array_element)
    assert c.ops() == ["LOAD_CONST", "ARRAY_SET", "RETURN"]
    assert display(c, 2) == "Int"


@pytest.mark.parametrize(
    "func, message",
    [
        (m.const_object_field, "Cannot assign to field 'value' of a const object."),
        (m.final_field,
         "Cannot assign to Final field 'tag' of class 'Holder': Final fields are assigned at construction and never "
         "rebound."),
        (m.missing_field, "Field 'missing' not found in class 'Point'"),
        (m.field_of_int, "Cannot assign to field on variable 'k' of type Int. Only scalar Object types supported."),
        (m.field_of_unknown_name,
         "Variable 'Color' is used before being defined. Variable must be defined before use."),
        (m.field_of_list_base, "Assignment target base returned list[Int], expected scalar Object"),
        (m.field_of_expression_base, "Assignment target object must be a variable, field access, or subscript"),
        (m.float_into_int_field, "Type mismatch: expected Int, got Float"),
        (m.slice_target, "Slice assignment is not supported. Use list[i] = value with an integer index."),
        (m.bool_index, "List index must be Int type, got Bool"),
        (m.float_index, "List index must be Int type, got Float"),
        (m.const_list_element, "Cannot assign to an element of a const list or array."),
        (m.const_array_element, "Cannot assign to an element of a const list or array."),
        (m.too_many_indices, "Too many indices for ndarray rank 2: got 3"),
        (m.bool_array_index, "NDArray index must be Int type, got Bool"),
        (m.tuple_index_on_list,
         "Tuples are not supported in Morvel. Use a dataclass with named fields, or separate variables. (Returning "
         "multiple values IS supported: 'return a, b' with 'x, y = f(...)' at the call site.)"),
        (m.slice_inside_array_index, "Unsupported expression type: Slice"),
        (m.subscript_of_int, "Cannot subscript-assign to non-list type Int"),
        (m.element_of_untyped_list_literal,
         "Cannot use list subscript assignment with underspecified list type list[Object(KX!NoneType)]. Please add a "
         "type annotation."),
        (m.subscript_of_generator, "Cannot subscript-assign to non-list type Object(KX!Generator)"),
        (m.float_into_int_element, "Type mismatch: expected Int, got Float"),
        (m.bool_index_on_its_own_line, "List index must be Int type, got Bool"),
        (m.const_container_on_its_own_line, "Cannot assign to an element of a const list or array."),
        (m.bool_array_index_on_its_own_line, "NDArray index must be Int type, got Bool"),
        (m.int_container_on_its_own_line, "Cannot subscript-assign to non-list type Int"),
        (m.field_of_int_on_its_own_line,
         "Cannot assign to field on variable 'k' of type Int. Only scalar Object types supported."),
        (m.field_of_list_base_on_its_own_line, "Assignment target base returned list[Int], expected scalar Object"),
        (m.field_of_expression_on_its_own_line,
         "Assignment target object must be a variable, field access, or subscript"),
        (m.slice_target_over_lines, "Slice assignment is not supported. Use list[i] = value with an integer index."),
        (m.too_many_indices_over_lines, "Too many indices for ndarray rank 2: got 3"),
        (m.float_into_int_field_over_lines, "Type mismatch: expected Int, got Float"),
    ],
    ids=lambda v: getattr(v, "__name__", ""),
)
def test_refusals(func, message):
    assert_refused(func, message)
