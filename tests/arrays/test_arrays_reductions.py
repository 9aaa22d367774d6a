"""Whole-array reductions, as numpy functions and as array methods."""

import pytest

import arrays_models_reductions as m
from arrays_harness import compile_fn, error_line_text, error_message


def test_sum_of_a_rank2_float64_array_is_one_call_with_a_float_result():
    c = compile_fn(m.total)
    assert c.ops() == ["CALL_BI"]
    (call,) = c.calls()
    assert call["name"] == "KX!numpy.sum_f64" and call["args"] == [0]
    (r,) = call["results"]
    assert c.record(r) == {"eo_runtime_type": "Float", "instance_type": "", "list_level": 0,
                           "eo_can_be_none": False, "storage_class": "ssa"}


def test_method_form_emits_what_the_function_form_emits():
    assert compile_fn(m.total_method).calls() == compile_fn(m.total).calls()


@pytest.mark.parametrize("func, expected", [
    (m.bool_sum_and_max, [("KX!numpy.sum_bool", "Int"), ("KX!numpy.max_bool", "Bool")]),
    (m.int_mean_and_sum, [("KX!numpy.sum_i64", "Int"), ("KX!numpy.mean_i64", "Float")]),
    (m.float32_sum, [("KX!numpy.sum_f32", "Float")]),
    (m.counts_and_flags, [("KX!numpy.count_nonzero_f64", "Int"), ("KX!numpy.any_f64", "Bool"),
                          ("KX!numpy.all_f64", "Bool")]),
    (m.aliases, [("KX!numpy.min_i64", "Int"), ("KX!numpy.max_i64", "Int"), ("KX!numpy.min_i64", "Int"),
                 ("KX!numpy.max_i64", "Int")]),
    (m.every_method, [("KX!numpy.sum_bool", "Int"), ("KX!numpy.mean_bool", "Float"), ("KX!numpy.min_bool", "Bool"),
                      ("KX!numpy.max_bool", "Bool"), ("KX!numpy.any_bool", "Bool"), ("KX!numpy.all_bool", "Bool")]),
    (m.keyword_a, [("KX!numpy.sum_i64", "Int")]),
    (m.const_array, [("KX!numpy.mean_i64", "Float"), ("KX!numpy.sum_i64", "Int")]),
])
def test_reduction_names_and_result_types(func, expected):
    c = compile_fn(func)
    assert [(call["name"], c.type(call["results"][0])) for call in c.calls()] == expected


def test_a_method_on_a_fresh_array_reduces_that_array():
    c = compile_fn(m.reduce_a_fresh_array)
    zeros, total = c.calls()
    assert total["name"] == "KX!numpy.sum_f64" and total["args"] == zeros["results"]


WHOLE = ("Built-in 'numpy.sum' supports only a whole-array reduction over a single ndarray argument 'a' "
         "(axis= is not supported), got 2 positional arguments")
METHODS = "Supported reduction methods: all, any, max, mean, min, sum"


@pytest.mark.parametrize("func, message", [
    (m.axis_keyword, "Built-in 'numpy.sum' got unexpected keyword argument 'axis'. Only 'a' are supported."),
    (m.two_positional, WHOLE),
    (m.no_argument, "Built-in 'numpy.sum' missing required argument: 'a'"),
    (m.a_twice, "Built-in 'numpy.sum' got multiple values for argument 'a'"),
    (m.list_argument, "Built-in 'numpy.sum' requires ndarray argument 'a', got list[Float]"),
    (m.scalar_argument, "Built-in 'numpy.max' requires ndarray argument 'a', got Int"),
    (m.amin_of_list, "Built-in 'numpy.amin' requires ndarray argument 'a', got list[Int]"),
    (m.method_with_axis, "ndarray method 'sum()' is a whole-array reduction and takes no arguments (axis= is not "
                         "supported)"),
    (m.method_with_positional, "ndarray method 'sum()' is a whole-array reduction and takes no arguments (axis= is "
                               "not supported)"),
    (m.count_nonzero_method, "Unknown or unsupported ndarray method 'count_nonzero'. " + METHODS),
    (m.amin_method, "Unknown or unsupported ndarray method 'amin'. " + METHODS),
    (m.copy_method, "Unknown or unsupported ndarray method 'copy'. " + METHODS),
    (m.kwargs_reduction, "'numpy.sum' does not support **kwargs"),
])
def test_reduction_refusals(func, message):
    assert error_message(func) == message


def test_an_argument_refusal_points_at_the_argument_line():
    assert error_line_text(m.list_argument) == "    return np.sum([1.0, 2.0])"
