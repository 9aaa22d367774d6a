"""int(x), float(x) and bool(x): one CAST into a new temp."""

import ast

import pytest

from kestrix.interpreter.expressions import compile_cast_call as from_package
from kestrix.interpreter.expressions.call_cast_helper import compile_cast_call
from kestrix.interpreter.expression_nodes import compile_cast_call as from_nodes

from . import models as m
from .harness import compile_model, error_of, expr, make_ctx, message

INT = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}


@pytest.mark.parametrize("func, result", [
    (m.cast_int_of_int, "Int"),
    (m.cast_float_of_float, "Float"),
    (m.cast_bool_of_bool, "Bool"),
])
def test_a_cast_of_the_same_type_still_casts_into_a_new_temp(func, result):
    c = compile_model(func)
    assert c.records() == [{"op": "CAST", "src_temp": 0, "temp": 1}]
    assert c.type(1) == result
    assert c.temp_types[1]["storage_class"] == "ssa"


@pytest.mark.parametrize("func, source, result", [
    (m.cast_int_of_true, "Bool", "Int"),
    (m.cast_float_of_three, "Int", "Float"),
    (m.cast_int_of_float_literal, "Float", "Int"),
])
def test_constants_are_cast_not_folded(func, source, result):
    c = compile_model(func)
    (load, cast) = c.records()
    assert load["op"] == "LOAD_CONST" and cast == {"op": "CAST", "src_temp": load["temp"], "temp": cast["temp"]}
    assert c.type(load["temp"]) == source and c.type(cast["temp"]) == result


def test_the_result_type_is_the_bare_scalar_record():
    c = compile_model(m.cast_float_of_three)
    rec = c.temp_types[c.records()[1]["temp"]]
    assert {k: rec[k] for k in ("eo_runtime_type", "instance_type", "list_level", "eo_can_be_none")} == {
        "eo_runtime_type": "Float", "instance_type": "", "list_level": 0, "eo_can_be_none": False}


@pytest.mark.parametrize("func", [m.cast_bool_of_list, m.cast_bool_of_optional_object])
def test_bool_accepts_lists_and_objects(func):
    c = compile_model(func)
    assert c.ops() == ["CAST"] and c.type(c.records()[0]["temp"]) == "Bool"


@pytest.mark.parametrize("func, text", [
    (m.cast_int_keyword, "int() does not support keyword arguments"),
    (m.cast_float_no_argument, "float() requires exactly one argument"),
    (m.cast_float_two_arguments, "float() requires exactly one argument"),
    (m.cast_int_of_list, "int() can only convert scalar Int/Bool/Float types, got list[Int]"),
    (m.cast_float_of_object, "float() can only convert scalar Int/Bool/Float types, got Object(Point)"),
    (m.cast_int_of_enum, "int() can only convert scalar Int/Bool/Float types, got Enum(Color)"),
    (m.cast_bool_of_enum, "bool() cannot convert Enum(Color) to bool: enum values are always truthy in Python, "
                          "making this cast misleading"),
    (m.cast_bool_of_numpy_generator, "Cannot use Object(KX!Generator) as boolean: generators are always truthy "
                                     "in Python, making this check misleading"),
])
def test_refusals(func, text):
    assert message(error_of(func)) == text


def test_bool_of_an_array_follows_the_truth_value_rule():
    # numpy refuses the truth value of an array of more than one element, so
    # the truth-value rule refuses it for bool() as for conditions.
    assert message(error_of(m.cast_bool_of_ndarray)).startswith(
        "Cannot use Object(KX!NDArray[float64, rank=1]) as boolean: numpy refuses the truth value")


@pytest.mark.parametrize("values, text", [
    ([], "Cannot use statement-only expression in Cast function int(). Expressions like list.append() and "
         "list.sort() don't return a value and can only be used as statements in Morvel compiled code."),
    ([0, 0], "Cast function int() requires single value, but got 2 value(s)"),
    ([99], "Cannot determine type of argument to int()"),
])
def test_argument_value_errors(values, text):
    ctx = make_ctx(params={"n": INT})
    with pytest.raises(ValueError) as info:
        compile_cast_call(expr("int(f())"), "int", lambda node: list(values), ctx)
    assert str(info.value) == "In function 'f': " + text


def test_unknown_cast_type_is_refused_after_its_argument():
    ctx = make_ctx(params={"n": INT})
    with pytest.raises(ValueError) as info:
        compile_cast_call(expr("str(n)"), "str", lambda node: [0], ctx)
    assert str(info.value) == "In function 'f': Unknown cast type: str"


def test_the_value_count_error_points_at_the_argument():
    node = ast.parse("x = int(\n    f())").body[0].value
    ctx = make_ctx(params={"n": INT}, source_lines=["x = int(", "    f())"])
    with pytest.raises(ValueError) as info:
        compile_cast_call(node, "int", lambda n: [], ctx)
    assert str(info.value).splitlines()[0].startswith("In function 'f' (<unknown>), line 2: Cannot use statement-only")


def test_exported_by_the_expression_packages():
    assert from_package is compile_cast_call and from_nodes is compile_cast_call
