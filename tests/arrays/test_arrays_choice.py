"""Generator.choice on both generator kinds: names, operands, result types and
refusals."""

import pytest

import arrays_models_choice as m
from arrays_harness import compile_fn, error_message


@pytest.mark.parametrize("func, name, result", [
    (m.int_range, "KX!Generator.choice_i", "Int"),
    (m.int_range_native, "KX!KXNativeGenerator.choice_i", "Int"),
    (m.bool_range, "KX!Generator.choice_i", "Int"),
    (m.from_ints, "KX!Generator.choice_li", "Int"),
    (m.from_bools, "KX!Generator.choice_lb", "Bool"),
    (m.from_enums, "KX!Generator.choice_le", "Enum(Action)"),
    (m.from_floats, "KX!Generator.choice_lf", "Float"),
    (m.from_objects, "KX!Generator.choice_lo", "Object(Item)"),
    (m.from_optional_objects, "KX!Generator.choice_lo", "Object(Item?)"),
    (m.from_const_rows, "KX!Generator.choice_ll", "list[Int]"),
    (m.from_float32_array, "KX!Generator.choice_af32", "Float"),
    (m.from_float64_array, "KX!KXNativeGenerator.choice_af64", "Float"),
    (m.from_int64_array, "KX!Generator.choice_ai64", "Int"),
    (m.weighted_list, "KX!Generator.choice_lf_plf", "Float"),
    (m.weighted_by_array, "KX!Generator.choice_lf_paf64", "Float"),
    (m.weighted_by_float32, "KX!KXNativeGenerator.choice_li_paf32", "Int"),
    (m.weighted_const, "KX!Generator.choice_li_plf", "Int"),
    (m.a_by_keyword, "KX!Generator.choice_li", "Int"),
])
def test_choice_names_and_result_types(func, name, result):
    c = compile_fn(func)
    (call,) = c.calls()
    assert call["name"] == name
    (r,) = call["results"]
    assert c.type(r) == result
    assert "storage_class" in c.record(r)


def test_operands_are_receiver_a_and_p_in_order():
    c = compile_fn(m.weighted_list)
    assert c.ops() == ["CALL_BI"]
    assert c.calls()[0]["args"] == [0, 1, 2]
    assert compile_fn(m.from_ints).calls()[0]["args"] == [0, 1]


def test_a_bool_range_is_passed_without_a_cast():
    c = compile_fn(m.bool_range)
    assert c.ops() == ["CALL_BI"]
    assert c.calls()[0]["args"] == [0, 1]


def test_a_list_of_lists_result_is_a_plain_list():
    c = compile_fn(m.from_const_rows)
    record = c.record(c.calls()[0]["results"][0])
    assert "is_const" not in record and record["list_level"] == 1


def test_the_record_has_the_keys_of_every_backend_call():
    c = compile_fn(m.int_range)
    (record,) = [i for i in c.instructions() if i["op"] == "CALL_BI"]
    assert list(record) == ["op", "builtin_method_name_index", "arg_temps", "result_temps"]


def test_keywords_written_out_of_order_are_computed_in_the_order_written():
    c = compile_fn(m.keywords_reversed)
    gets = [i for i in c.instructions() if i["op"] == "LIST_GET"]
    # p's row (ws[1]) is read before a's row (xs[0]); the operands stay (g, a, p).
    assert [g["list_temp"] for g in gets] == [2, 1]
    p_row, a_row = (g["temp"] for g in gets)
    assert c.calls()[0]["args"] == [0, a_row, p_row]


def test_choice_on_a_generator_made_in_the_expression():
    c = compile_fn(m.fresh_generator_draw)
    create, draw = c.calls()
    assert draw["name"] == "KX!Generator.choice_i" and draw["args"][0] == create["results"][0]


A_MSG = ("Generator.choice(): 'a' must be int, list[int|bool|Enum|float|Object], list[list[...]], or "
         "Array1D[float32|float64|int64], got ")
P_MSG = "Generator.choice(): 'p' must be list[float], NDArray[float32, rank=1], or NDArray[float64, rank=1], got "


@pytest.mark.parametrize("func, message", [
    (m.from_float, A_MSG + "Float"),
    (m.from_enum_scalar, A_MSG + "Enum(Action)"),
    (m.from_depth3, A_MSG + "list[list[list[Int]]]"),
    (m.from_generators, A_MSG + "list[Object(KX!Generator)]"),
    (m.from_arrays, A_MSG + "list[Object(KX!NDArray[float64, rank=1])]"),
    (m.from_empty_list, A_MSG + "Object(KX!EmptyList)"),
    (m.from_nones, A_MSG + "list[Object(KX!NoneType)]"),
    (m.from_bool_array, A_MSG + "Object(KX!NDArray[bool_, rank=1])"),
    (m.from_rank2_array, A_MSG + "Object(KX!NDArray[float64, rank=2])"),
    (m.p_of_ints, P_MSG + "list[Int]"),
    (m.p_none, P_MSG + "Object(KX!NoneType)"),
    (m.p_int_array, P_MSG + "Object(KX!NDArray[int64, rank=1])"),
    (m.p_positional, "Generator.choice(): only 'a' may be passed positionally; use p=... as a keyword argument for "
                     "probabilities"),
    (m.size_none, "Generator.choice(): size is not supported; only single-element selection (size=None) is "
                  "available"),
    (m.replace_true, "Generator.choice(): replace is not supported; sampling is always with replacement"),
    (m.axis_zero, "Generator.choice(): axis is not supported; always treated as 0"),
    (m.shuffle_false, "Generator.choice(): shuffle is not supported"),
    (m.replace_and_unknown, "Generator.choice(): replace is not supported; sampling is always with replacement"),
    (m.unknown_sorted, "Generator.choice(): unknown keyword arguments: beta, zeta"),
    (m.p_only, "Generator.choice(): missing required argument 'a'"),
    (m.no_argument, "Generator.choice(): missing required argument 'a'"),
    (m.a_twice, "Generator.choice(): got multiple values for argument 'a'"),
    (m.a_procedure, "Generator.choice(): argument must yield exactly one value, got 0"),
    (m.a_two_values, "Generator.choice(): argument must yield exactly one value, got 2"),
    (m.p_procedure, "Generator.choice(): argument must yield exactly one value, got 0"),
    (m.kwargs, "'Built-in method 'KX!Generator.choice'' does not support **kwargs"),
])
def test_choice_refusals(func, message):
    assert error_message(func) == message
