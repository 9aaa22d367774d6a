"""Return statements against the declared outputs."""

import pytest

from . import models_returns as m
from .conftest import assert_refused, compile_function, display

VOID = "Function is declared as returning no value (void), but return statement has a value."


@pytest.mark.parametrize("func", [m.bare_return, m.return_none, m.return_parenthesised_none])
def test_procedure_returns_nothing_and_compiles_no_value(func):
    assert compile_function(func).instructions == [{"op": "RETURN", "temps": []}]


def test_returned_variable_is_its_own_temp():
    assert compile_function(m.return_variable).instructions == [{"op": "RETURN", "temps": [0]}]


def test_each_value_is_fitted_before_the_next():
    c = compile_function(m.return_widened)
    assert c.instructions == [
        {"op": "CAST", "src_temp": 0, "temp": 2},
        {"op": "RETURN", "temps": [2, 1]},
    ]
    assert display(c, 2) == "Float"


def test_returned_list_literal_is_retyped_in_place():
    c = compile_function(m.return_list_literal)
    assert c.ops() == ["LOAD_CONST", "LOAD_CONST", "NEW_LIST", "RETURN"]
    assert c.instructions[-1] == {"op": "RETURN", "temps": [0, 3]}
    assert display(c, 3) == "list[Float]"


@pytest.mark.parametrize(
    "func, first, value_type",
    [
        (m.return_none_optional, {"op": "LOAD_NONE_REF", "temp": 0}, "Object(Node?)"),
        (m.return_constant_as_float, "LOAD_CONST", "Float"),
    ],
)
def test_fresh_returned_values_are_retyped(func, first, value_type):
    c = compile_function(func)
    assert c.ops() == ["LOAD_NONE_REF" if isinstance(first, dict) else first, "RETURN"]
    assert c.instructions[-1] == {"op": "RETURN", "temps": [0]}
    assert display(c, 0) == value_type


@pytest.mark.parametrize(
    "func, message",
    [
        (m.value_in_procedure, VOID),
        (m.tuple_in_procedure, VOID),
        (m.empty_tuple_in_procedure, VOID),
        (m.call_in_procedure, VOID),
        (m.variable_in_procedure, VOID),
        (m.call_for_two, "Return statement has 1 value(s) but function signature expects 2 return value(s)."),
        (m.missing_value, "Function returns 1 value(s) but return statement has no value. Expected return type(s): Int"),
        (m.missing_values,
         "Function returns 2 value(s) but return statement has no value. Expected return type(s): Int, list[Float]"),
        (m.empty_tuple_for_two, "Return statement has 0 value(s) but function signature expects 2 return value(s)."),
        (m.three_for_two, "Return statement has 3 value(s) but function signature expects 2 return value(s)."),
        (m.float_for_int, "Type mismatch: expected Int, got Float"),
        (m.none_for_int, "Type mismatch: expected Int, got Object(KX!NoneType)"),
        (m.mismatch_in_second_value, "Type mismatch: expected Int, got Float"),
        (m.nested_literal_with_typed_empty_row, "Type mismatch: expected list[list[Float]], got list[list[Int]]"),
    ],
    ids=lambda v: getattr(v, "__name__", ""),
)
def test_refusals(func, message):
    assert_refused(func, message)
