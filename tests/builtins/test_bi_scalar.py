"""The math functions, abs, round, min, max, sum, any, all and the toolkit utilities in compiled functions."""

import pytest

import bi_models_scalar as m
from bi_harness import compile_error, compile_model

STATEMENT_ONLY = ("Cannot use statement-only expression in {}. Expressions like list.append() and list.sort() "
                  "don't return a value and can only be used as statements in Morvel compiled code.")


# ---- math ---------------------------------------------------------------------------------

def test_sqrt_of_int_literal_loads_a_float_constant_without_cast():
    c = compile_model(m.sqrt_literal)
    (load, call) = c.body()
    assert load == ("LOAD_CONST", 4.0, load[2])
    assert call == ("CALL_BI", "KX!math.sqrt", [load[2]], [call[3][0]])
    assert c.info(call[3][0]) == {"eo_runtime_type": "Float", "instance_type": "", "list_level": 0,
                                  "eo_can_be_none": False, "storage_class": "ssa"}


def test_sqrt_of_int_variable_casts_first():
    c = compile_model(m.sqrt_int)
    assert c.ops() == ["CAST", "CALL_BI"]
    cast, call = c.body()
    assert call[2] == [cast[-1]] and c.type(cast[-1]) == "Float"


@pytest.mark.parametrize("func, name, result", [
    (m.floor_bool, "KX!math.floor", "Int"),
    (m.isnan_float, "KX!math.isnan", "Bool"),
    (m.ceil_float, "KX!math.ceil", "Int"),
])
def test_math_result_type_follows_the_category(func, name, result):
    c = compile_model(func)
    (call,) = c.calls()
    assert call[1] == name and len(call[2]) == 1
    assert c.type(call[3][0]) == result


def test_math_functions_are_recognised_through_aliases():
    c = compile_model(m.math_aliases)
    assert [call[1] for call in c.calls()] == ["KX!math.exp", "KX!math.sqrt"]


@pytest.mark.parametrize("func, message", [
    (m.sqrt_list, "Type mismatch: expected Float, got list[Float]"),
    (m.sqrt_keyword, "Built-in 'math.sqrt' does not support keyword arguments"),
    (m.sqrt_two, "Built-in 'math.sqrt' expects 1 argument(s), got 2"),
    (m.sqrt_mapping, "'Built-in 'math.sqrt'' does not support **kwargs"),
    (m.sqrt_statement_only, STATEMENT_ONLY.format("Argument 1 to 'math.sqrt'")),
])
def test_math_refusals(func, message):
    assert compile_error(func).message == message


def test_math_count_refusal_emits_nothing():
    err = compile_error(m.sqrt_two)
    assert err.line == "    return math.sqrt(x, 2.0)"


# ---- abs and round --------------------------------------------------------------------------

@pytest.mark.parametrize("func, name, result", [
    (m.abs_bool, "KX!math.abs_ii", "Int"),
    (m.abs_int, "KX!math.abs_ii", "Int"),
    (m.abs_float, "KX!math.abs_ff", "Float"),
    (m.round_float, "KX!round_fi", "Int"),
])
def test_abs_and_round_variant_by_argument_type(func, name, result):
    c = compile_model(func)
    (call,) = c.body()
    assert call[:3] == ("CALL_BI", name, [0])  # the parameter itself, never converted
    assert c.type(call[3][0]) == result
    assert c.returned() == call[3]


def test_abs_of_bool_is_an_int_as_in_python():
    # abs(True) is the int 1: the result converts to Float like any Int.
    c = compile_model(m.abs_value_used_as_float)
    assert c.ops()[:2] == ["CALL_BI", "CAST"]


def test_round_of_int_is_a_copy_into_a_new_int_temp():
    c = compile_model(m.round_int)
    (move,) = c.body()
    assert move[0] == "MV_TMP" and move[1] == 0 and move[2] != 0
    assert c.info(move[2])["eo_runtime_type"] == "Int"


@pytest.mark.parametrize("func, message", [
    (m.abs_list, "abs() requires numeric argument (Int, Bool, or Float), got list[Int]"),
    (m.round_enum, "round() requires numeric argument (Int, Bool, or Float), got Enum(Color)"),
    (m.round_two, "Built-in 'round' expects 1 argument, got 2"),
    (m.round_ndigits_keyword, "Built-in 'round' does not support keyword arguments"),
    (m.abs_statement_only, STATEMENT_ONLY.format("Argument to 'abs'")),
])
def test_abs_round_refusals(func, message):
    assert compile_error(func).message == message


# ---- min and max --------------------------------------------------------------------------------

@pytest.mark.parametrize("func, name, result", [
    (m.min_flags, "KX!min_lb", "Bool"),
    (m.max_floats, "KX!max_lf", "Float"),
])
def test_min_max_of_one_list(func, name, result):
    c = compile_model(func)
    (call,) = c.body()
    assert call[:3] == ("CALL_BI", name, [0])
    assert c.info(call[3][0]) == {"eo_runtime_type": result, "instance_type": "", "list_level": 0,
                                  "eo_can_be_none": False, "storage_class": "ssa"}


def test_max_of_bool_and_int_passes_the_bool_unchanged():
    c = compile_model(m.max_bool_int)
    load_true, load_two, call = c.body()
    assert call[:3] == ("CALL_BI", "KX!max_i", [load_true[2], load_two[2]])
    assert c.type(load_true[2]) == "Bool" and c.type(call[3][0]) == "Int"


def test_max_of_float_and_int_literal_retypes_the_literal():
    c = compile_model(m.max_float_literal)
    load, call = c.body()
    assert load[:2] == ("LOAD_CONST", 0.0)
    assert call[:3] == ("CALL_BI", "KX!max_f", [0, load[2]])


def test_max_of_float_and_int_variable_casts_after_all_arguments():
    c = compile_model(m.max_float_int)
    cast, call = c.body()
    assert cast[0] == "CAST" and call[:3] == ("CALL_BI", "KX!max_f", [0, cast[-1]])


def test_min_of_three_in_source_order():
    c = compile_model(m.min_three)
    (call,) = c.body()
    assert call[:3] == ("CALL_BI", "KX!min_i", [0, 1, 2])


def test_min_of_bools_is_bool():
    c = compile_model(m.min_bools)
    (call,) = c.body()
    assert call[1] == "KX!min_b" and c.type(call[3][0]) == "Bool"


@pytest.mark.parametrize("func, message", [
    (m.min_none, "Built-in 'min' requires at least 1 argument"),
    (m.max_key, "Built-in 'max' does not support keyword arguments"),
    (m.min_scalar, "min() with single argument requires a list, got Int"),
    (m.min_empty_literal, "min() with single argument requires a list, got Object(KX!EmptyList)"),
    (m.min_array, "min() with single argument requires a list, got Object(KX!NDArray[float64, rank=1])"),
    (m.max_nested, "max() with single argument is only supported for flat lists (list of primitives), got nested "
                   "list[list[Int]]"),
    (m.min_enums, "min() requires numeric list, got list[Enum(Color)]"),
    (m.max_list_first, "max() with multiple arguments requires all arguments to be primitives (not lists)"),
    (m.max_list_second, "max() arguments have incompatible types: cannot mix numeric and list types: Int and "
                        "list[Int]"),
    (m.min_empty_first, "min() requires numeric arguments, got Object(KX!EmptyList)"),
    (m.min_enum_scalars, "min() requires numeric arguments, got Enum(Color)"),
    (m.min_with_none, "min() arguments have incompatible types: cannot mix numeric and object types: Int and "
                      "Object(KX!NoneType)"),
    (m.min_statement_only, STATEMENT_ONLY.format("Argument 1 to 'min'")),
])
def test_min_max_refusals(func, message):
    assert compile_error(func).message == message


# ---- sum, any, all ------------------------------------------------------------------------------------

@pytest.mark.parametrize("func, name, result", [
    (m.sum_flags, "KX!sum_li", "Int"),
    (m.sum_const_floats, "KX!sum_lf", "Float"),
    (m.any_enums, "KX!all_li", "Bool"),
    (m.any_flags, "KX!any_li", "Bool"),
    (m.all_floats, "KX!all_lf", "Bool"),
])
def test_list_reductions(func, name, result):
    c = compile_model(func)
    (call,) = c.body()
    assert call[:3] == ("CALL_BI", name, [0])
    assert c.info(call[3][0]) == {"eo_runtime_type": result, "instance_type": "", "list_level": 0,
                                  "eo_can_be_none": False, "storage_class": "ssa"}


@pytest.mark.parametrize("func, message", [
    (m.sum_none, "Built-in 'sum' expects 1 argument, got 0"),
    (m.sum_start, "Built-in 'sum' expects 1 argument, got 2"),
    (m.sum_start_keyword, "Built-in 'sum' does not support keyword arguments"),
    (m.sum_empty, "sum() requires a list argument, got Object(KX!EmptyList)"),
    (m.sum_nested, "sum() is only supported for flat lists (list of primitives), got nested list[list[Float]]"),
    (m.sum_objects, "sum() requires a list of numeric elements (Int, Bool, or Float), got list[Enum(Color)]"),
    (m.sum_statement_only, STATEMENT_ONLY.format("Argument to 'sum'")),
    (m.any_scalar, "any() requires a list argument, got Bool"),
    (m.all_two, "Built-in 'all' expects 1 argument, got 2"),
])
def test_list_reduction_refusals(func, message):
    assert compile_error(func).message == message


def test_any_of_none_literals_takes_the_object_variant_and_meets_the_placeholder_check():
    # The call itself is accepted (KX!any_lo); the list literal whose element
    # type never settles is then refused by the context's placeholder check.
    err = compile_error(m.any_nones)
    assert "list[Object(KX!NoneType)]" in err.text


# ---- utilities -------------------------------------------------------------------------------------------

def test_hash_mix_passes_a_bool_unconverted():
    c = compile_model(m.mix_bool)
    (call,) = c.body()
    assert call[:3] == ("CALL_BI", "KX!kestrix.hash_mix", [0, 1])
    assert c.type(call[3][0]) == "Int"


def test_hash_mix_float_retypes_a_literal_and_casts_a_variable():
    literal = compile_model(m.mix_float_literal)
    assert literal.body()[0][:2] == ("LOAD_CONST", 3.0)
    assert literal.calls()[0][1] == "KX!kestrix.hash_mix_float"
    variable = compile_model(m.mix_float_int)
    assert variable.ops() == ["CAST", "CALL_BI"]


def test_monotonic_twice_shares_the_dummy_constant_entry():
    c = compile_model(m.clock_twice)
    rows = c.body()
    assert [r[0] for r in rows] == ["LOAD_CONST", "CALL_BI", "LOAD_CONST", "CALL_BI", "ADD"]
    assert rows[0][1] == 0.0 and rows[2][1] == 0.0
    assert rows[1][:3] == ("CALL_BI", "KX!kestrix.monotonic", [rows[0][2]])
    assert rows[1][3] != rows[3][3]
    assert list(c.program._constant_registry.float_constants).count(0.0) == 1


def test_guards_emit_a_dummy_operand_and_a_dummy_float_result():
    c = compile_model(m.guards)
    rows = c.body()
    assert [r[0] for r in rows] == ["LOAD_CONST", "CALL_BI", "LOAD_CONST", "CALL_BI"]
    assert [r[1] for r in rows if r[0] == "CALL_BI"] == ["KX!kestrix.eq_guard_enter", "KX!kestrix.eq_guard_leave"]
    assert all(c.type(r[3][0]) == "Float" for r in rows if r[0] == "CALL_BI")


def test_sleep_turns_an_int_literal_into_a_float():
    c = compile_model(m.sleep_int)
    load, call = c.body()
    assert load[:2] == ("LOAD_CONST", 1.0)
    assert call[:3] == ("CALL_BI", "KX!time.sleep", [load[2]]) and len(call[3]) == 1


@pytest.mark.parametrize("func, message", [
    (m.mix_float_value, "Type mismatch: expected Int, got Float"),
    (m.mix_one, "Built-in 'kestrix.hash_mix' expects 2 argument(s), got 1"),
    (m.clock_argument, "Built-in 'kestrix.monotonic' expects 0 argument(s), got 1"),
    (m.guard_argument, "Built-in 'kestrix.eq_guard_leave' expects 0 argument(s), got 1"),
    (m.guard_keyword, "Built-in 'kestrix.eq_guard_enter' does not support keyword arguments"),
    (m.sleep_none, "Built-in 'time.sleep' expects 1 argument(s), got 0"),
])
def test_utility_refusals(func, message):
    assert compile_error(func).message == message


def test_sleep_yields_no_value():
    # time.sleep returns None in Python: its CALL_BI writes a dummy result that
    # is no value of the call.
    assert compile_error(m.sleep_as_value).message == (
        "Expression must return exactly 1 value(s), but got 0 value(s). This expression returns nothing (void). "
        "Cannot assign void result to a variable.")


@pytest.mark.parametrize("func, message", [
    (m.log_of_pair, "Argument 1 to 'math.log' requires single value, but got 2 value(s)"),
    (m.max_pair_second, "Argument 2 to 'max' requires single value, but got 2 value(s)"),
])
def test_arguments_of_several_values_are_refused(func, message):
    assert compile_error(func).message == message
