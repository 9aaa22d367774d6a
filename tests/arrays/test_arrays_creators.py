"""numpy.zeros/ones/full, the like-creators, numpy.array and numpy.asarray in
compiled functions: backend names, operands, dtype and rank, freshness and
every refusal."""

import pytest

import arrays_models_creators as m
from arrays_harness import compile_error, compile_fn, error_line_text, error_message

ND = "Object(KX!NDArray[{}, rank={}])"


# ---- zeros, ones, full -----------------------------------------------------------


def test_zeros_of_a_scalar_shape():
    c = compile_fn(m.zeros_scalar)
    call = c.call("KX!numpy.zeros_f64")
    assert call["args"] == [0]
    (result,) = call["results"]
    assert c.type(result) == ND.format("float64", 1)
    assert c.record(result) == {"eo_runtime_type": "Object", "instance_type": "KX!NDArray", "list_level": 0,
                                "eo_can_be_none": False, "ndarray_dtype": "float64", "ndarray_rank": 1,
                                "storage_class": "ssa"}
    assert c.returned() == [result]


def test_ones_with_a_tuple_shape_and_dtype_keyword():
    c = compile_fn(m.ones_tuple_int64)
    call = c.call("KX!numpy.ones_i64")
    assert call["args"] == [0, 1]
    assert c.type(call["results"][0]) == ND.format("int64", 2)


@pytest.mark.parametrize("func, name, dtype, rank", [
    (m.zeros_positional_dtype, "KX!numpy.zeros_f32", "float32", 1),
    (m.zeros_keyword_shape, "KX!numpy.zeros_f64", "float64", 2),
    (m.zeros_rank3, "KX!numpy.zeros_bool", "bool_", 3),
    (m.zeros_one_tuple, "KX!numpy.zeros_f64", "float64", 1),
])
def test_zeros_dtype_and_rank(func, name, dtype, rank):
    c = compile_fn(func)
    call = c.call(name)
    assert len(call["args"]) == rank
    assert c.type(call["results"][0]) == ND.format(dtype, rank)


def test_a_dtype_is_read_by_its_last_written_component():
    c = compile_fn(m.zeros_bool_names)
    assert c.call_names() == ["KX!numpy.zeros_bool"] * 3
    c = compile_fn(m.zeros_bare_and_foreign_names)
    assert c.call_names() == ["KX!numpy.zeros_f64", "KX!numpy.zeros_f32"]


def test_full_infers_int64_from_an_int_fill_value():
    c = compile_fn(m.full_int)
    (call,) = c.calls()
    assert call["name"] == "KX!numpy.full_i64"
    shape, fill = call["args"]
    assert (c.constant(shape), c.constant(fill)) == (3, 7)
    assert c.type(call["results"][0]) == ND.format("int64", 1)


def test_full_infers_float64_and_bool():
    c = compile_fn(m.full_float_and_bool)
    assert c.call_names() == ["KX!numpy.full_f64", "KX!numpy.full_bool"]


def test_full_retypes_an_int_literal_for_a_float_dtype():
    c = compile_fn(m.full_literal_for_float)
    (call,) = c.calls()
    fill = call["args"][-1]
    assert c.type(fill) == "Float" and c.constant(fill) == 1.0
    assert "CAST" not in c.ops()


def test_full_casts_an_int_variable_for_a_float_dtype():
    c = compile_fn(m.full_int_variable_for_float)
    assert c.ops() == ["CAST", "CALL_BI"]
    cast, call = c.instructions()[:2]
    assert cast["src_temp"] == 1
    assert c.calls()[0]["args"] == [0, cast["temp"]]
    assert c.type(cast["temp"]) == "Float"


def test_full_float32_keeps_a_float_fill():
    c = compile_fn(m.full_float32)
    call = c.call("KX!numpy.full_f32")
    assert c.type(call["args"][1]) == "Float"
    assert c.type(call["results"][0]) == ND.format("float32", 1)


def test_full_bool_fill_widens_to_int64_without_a_cast():
    c = compile_fn(m.full_bool_for_int64)
    assert c.ops() == ["CALL_BI"]
    assert c.call("KX!numpy.full_i64")["args"] == [0, 1]


def test_keywords_written_out_of_order_are_computed_in_the_order_written():
    c = compile_fn(m.full_keywords_reversed)
    ops = c.ops()
    # v * 2.0 (fill) is computed before n + 1 (shape); the operands keep the backend's order.
    assert ops == ["LOAD_CONST", "MULT", "LOAD_CONST", "ADD", "CALL_BI"]
    mult, add = (i for i in c.instructions() if i["op"] in ("MULT", "ADD"))
    assert c.call("KX!numpy.full_f64")["args"] == [add["temp"], mult["temp"]]


# ---- like-creators -----------------------------------------------------------------


def test_zeros_like_takes_dtype_and_rank_from_its_source():
    c = compile_fn(m.zeros_like_2d)
    call = c.call("KX!numpy.zeros_like_f64")
    assert call["args"] == [0]
    assert c.type(call["results"][0]) == ND.format("float64", 2)


def test_ones_like_with_a_dtype_by_keyword_or_position():
    c = compile_fn(m.ones_like_int64)
    assert c.call_names() == ["KX!numpy.ones_like_i64"] * 2
    for call in c.calls():
        assert c.type(call["results"][0]) == ND.format("int64", 2)


def test_full_like_fits_the_fill_to_the_source_dtype():
    c = compile_fn(m.full_like_literal)
    call = c.call("KX!numpy.full_like_f64")
    x, fill = call["args"]
    assert x == 0 and c.type(fill) == "Float" and c.constant(fill) == 1.0
    assert "CAST" not in c.ops()


def test_full_like_with_another_dtype_keeps_the_source_operand():
    c = compile_fn(m.full_like_other_dtype)
    call = c.call("KX!numpy.full_like_f64")
    assert call["args"][0] == 0
    assert c.type(call["results"][0]) == ND.format("float64", 1)
    c = compile_fn(m.zeros_like_to_float32)
    assert c.call("KX!numpy.zeros_like_f32")["args"] == [0]


def test_like_of_a_const_array_is_a_mutable_array():
    c = compile_fn(m.like_of_const)
    result = c.call("KX!numpy.zeros_like_f64")["results"][0]
    assert "is_const" not in c.record(result)


def test_full_like_keywords_are_computed_in_the_order_written():
    c = compile_fn(m.full_like_keywords_reversed)
    (add,) = [i for i in c.instructions() if i["op"] == "ADD"]
    assert c.ops() == ["LOAD_CONST", "ADD", "CALL_BI"]
    assert c.call("KX!numpy.full_like_f64")["args"] == [0, add["temp"]]


# ---- array and asarray -----------------------------------------------------------------


@pytest.mark.parametrize("func, name, dtype, rank", [
    (m.array_of_ints, "KX!numpy.array_LA_li_i64", "int64", 1),
    (m.array_nested_floats, "KX!numpy.array_LA_lf_f64", "float64", 2),
    (m.array_depth3, "KX!numpy.array_LA_lf_f64", "float64", 3),
    (m.array_of_bools, "KX!numpy.array_LA_li_bool", "bool_", 1),
    (m.array_param_not_retyped, "KX!numpy.array_LA_li_f64", "float64", 1),
    (m.array_narrowing, "KX!numpy.array_LA_lf_i64", "int64", 1),
    (m.array_already_float32, "KX!numpy.array_LA_lf_f32", "float32", 1),
    (m.array_bools_to_int64, "KX!numpy.array_LA_li_i64", "int64", 1),
    (m.array_copy_of_array, "KX!numpy.array_AA_f32_f32", "float32", 2),
    (m.asarray_other_dtype, "KX!numpy.array_AA_f32_f64", "float64", 2),
    (m.asarray_of_list, "KX!numpy.array_LA_li_i64", "int64", 1),
    (m.array_of_const, "KX!numpy.array_AA_f64_f64", "float64", 1),
    (m.asarray_of_const_other_dtype, "KX!numpy.array_AA_f64_f32", "float32", 1),
    (m.array_positional_dtype, "KX!numpy.array_LA_lf_f64", "float64", 1),
    (m.array_all_keywords, "KX!numpy.array_LA_lf_f64", "float64", 1),
])
def test_array_and_asarray_names_and_types(func, name, dtype, rank):
    c = compile_fn(func)
    (call,) = c.calls()
    assert call["name"] == name
    assert len(call["args"]) == 1
    result = call["results"][0]
    assert c.type(result) == ND.format(dtype, rank)
    assert "is_const" not in c.record(result)


def test_a_list_literal_is_retyped_to_the_target_element_type():
    c = compile_fn(m.array_literal_widened)
    (new_list,) = [i for i in c.instructions() if i["op"] == "NEW_LIST"]
    assert c.type(new_list["temp"]) == "list[Float]"
    assert [c.constant(t) for t in new_list["arg_temps"]] == [1.0, 2.0, 3.0]
    assert [c.type(t) for t in new_list["arg_temps"]] == ["Float"] * 3
    assert c.call("KX!numpy.array_LA_lf_f64")["args"] == [new_list["temp"]]


def test_a_bool_literal_list_is_retyped_for_int64():
    c = compile_fn(m.array_bools_to_int64)
    (new_list,) = [i for i in c.instructions() if i["op"] == "NEW_LIST"]
    assert c.type(new_list["temp"]) == "list[Int]"


def test_asarray_of_an_array_of_the_same_dtype_is_an_alias():
    for func in (m.asarray_alias, m.asarray_same_dtype):
        c = compile_fn(func)
        assert c.ops() == ["MV_TMP"]
        (mv,) = c.instructions()[:1]
        assert list(mv) == ["op", "src_temp", "temp"]
        assert mv["src_temp"] == 0
        assert c.record(mv["temp"])["storage_class"] == "ssa"
        assert c.type(mv["temp"]) == ND.format("float32", 2)


# ---- fresh arrays -----------------------------------------------------------------------


def test_a_fresh_array_is_retyped_const_in_place():
    c = compile_fn(m.fresh_to_const)
    assert c.ops() == ["CALL_BI"]
    (result,) = c.call("KX!numpy.zeros_f64")["results"]
    assert c.type(result) == "const " + ND.format("float64", 1)
    c = compile_fn(m.fresh_to_const_variable)
    (result,) = c.call("KX!numpy.full_f64")["results"]
    assert c.type(result) == "const " + ND.format("float64", 1)


@pytest.mark.parametrize("func", [m.fresh_like_to_const, m.fresh_ones_like_to_const, m.fresh_ones_to_const])
def test_every_creator_but_asarray_makes_a_fresh_array(func):
    c = compile_fn(func)
    (call,) = c.calls()
    assert "CAST" not in c.ops()
    assert c.type(call["results"][0]).startswith("const ")


def test_array_results_are_fresh_but_asarray_results_are_not():
    c = compile_fn(m.array_to_const)
    (result,) = c.call("KX!numpy.array_LA_lf_f64")["results"]
    assert c.type(result) == "const " + ND.format("float64", 1)
    mismatch = ("Type mismatch: expected const Object(KX!NDArray[float64, rank=1]), got "
                "Object(KX!NDArray[float64, rank=1])")
    assert error_message(m.asarray_to_const) == mismatch
    assert error_message(m.asarray_of_list_to_const) == mismatch


# ---- refusals ------------------------------------------------------------------------------


ZEROS_DTYPES = "Supported dtypes: bool_, float32, float64, int64"
SCALAR_TYPE = ("Built-in 'numpy.zeros' expects dtype as a NumPy scalar type (numpy.float64, numpy.float32, "
               "numpy.int64, numpy.bool_)")


@pytest.mark.parametrize("func, message", [
    (m.zeros_multiple_shape, "Built-in 'numpy.zeros' got multiple values for argument 'shape'"),
    (m.zeros_unknown_keyword,
     "Built-in 'numpy.zeros' got unexpected keyword argument 'order'. Only 'dtype' and 'shape' are supported."),
    (m.zeros_three_positional,
     "Built-in 'numpy.zeros' expects shape and optional dtype (1 or 2 positional arguments), got 3"),
    (m.zeros_no_shape, "Built-in 'numpy.zeros' missing required argument: 'shape'"),
    (m.zeros_int32_before_shape, "Unsupported dtype 'numpy.int32' for 'numpy.zeros'. " + ZEROS_DTYPES),
    (m.zeros_np_int32, "Unsupported dtype 'np.int32' for 'numpy.zeros'. " + ZEROS_DTYPES),
    (m.zeros_builtin_float, "Unsupported dtype 'float' for 'numpy.zeros'. " + ZEROS_DTYPES),
    (m.zeros_builtin_int, "Unsupported dtype 'int' for 'numpy.zeros'. " + ZEROS_DTYPES),
    (m.zeros_string_dtype, SCALAR_TYPE),
    (m.zeros_none_dtype, SCALAR_TYPE),
    (m.zeros_call_dtype, SCALAR_TYPE),
    (m.zeros_subscript_dtype, SCALAR_TYPE),
    (m.zeros_attribute_of_call, SCALAR_TYPE),
    (m.zeros_empty_tuple, "Built-in 'numpy.zeros' does not support empty shape tuple"),
    (m.zeros_list_shape, "Type mismatch: expected Int, got list[Int]"),
    (m.zeros_float_shape, "Type mismatch: expected Int, got Float"),
    (m.zeros_bool_shape, "Type mismatch: expected Int, got Bool"),
    (m.zeros_bool_in_tuple, "Type mismatch: expected Int, got Bool"),
    (m.zeros_float_second_dim, "Type mismatch: expected Int, got Float"),
    (m.zeros_procedure_dim,
     "Cannot use statement-only expression in NumPy shape dimension 2. Expressions like list.append() and "
     "list.sort() don't return a value and can only be used as statements in Morvel compiled code."),
    (m.zeros_two_valued_shape, "NumPy shape argument requires single value, but got 2 value(s)"),
    (m.zeros_kwargs, "'numpy.zeros' does not support **kwargs"),
])
def test_zeros_refusals(func, message):
    assert error_message(func) == message


def test_a_bad_shape_dimension_is_reported_at_the_dimension():
    err = str(compile_error(m.zeros_bool_in_tuple))
    assert "line 2:" in err.splitlines()[0]
    assert error_line_text(m.zeros_float_second_dim) == "    return np.zeros((n, 2.0))"


@pytest.mark.parametrize("func, message", [
    (m.full_int32_after_shape, "Variable 'n' is used before being defined. Variable must be defined before use."),
    (m.full_float_for_int64, "Type mismatch: expected Int, got Float"),
    (m.full_int_for_bool, "Type mismatch: expected Bool, got Int"),
    (m.full_list_fill, "Built-in 'numpy.full' requires scalar fill value, got list[Float]"),
    (m.full_enum_fill,
     "Built-in 'numpy.full' can only infer dtype from scalar Int/Float/Bool fill values, got Enum(Color)"),
    (m.full_object_fill,
     "Built-in 'numpy.full' can only infer dtype from scalar Int/Float/Bool fill values, got Object(Point)"),
    (m.full_array_fill,
     "Built-in 'numpy.full' can only infer dtype from scalar Int/Float/Bool fill values, got "
     "Object(KX!NDArray[float64, rank=1])"),
    (m.full_no_fill, "Built-in 'numpy.full' missing required argument: 'fill_value'"),
    (m.full_procedure_fill,
     "Cannot use statement-only expression in fill value to 'numpy.full'. Expressions like list.append() and "
     "list.sort() don't return a value and can only be used as statements in Morvel compiled code."),
    (m.full_two_valued_fill, "fill value to 'numpy.full' requires single value, but got 2 value(s)"),
    (m.full_count,
     "Built-in 'numpy.full' expects shape, fill_value, and optional dtype (2 or 3 positional arguments), got 4"),
    (m.full_unknown_keyword,
     "Built-in 'numpy.full' got unexpected keyword argument 'like'. Only 'dtype', 'fill_value', and 'shape' are "
     "supported."),
])
def test_full_refusals(func, message):
    assert error_message(func) == message


@pytest.mark.parametrize("func, message", [
    (m.zeros_like_fill_keyword,
     "Built-in 'numpy.zeros_like' got unexpected keyword argument 'fill_value'. Only 'a' and 'dtype' are supported."),
    (m.zeros_like_count,
     "Built-in 'numpy.zeros_like' expects a and optional dtype (1 to 2 positional arguments), got 3"),
    (m.full_like_count,
     "Built-in 'numpy.full_like' expects a, fill_value, and optional dtype (2 to 3 positional arguments), got 4"),
    (m.full_like_no_fill, "Built-in 'numpy.full_like' missing required argument: 'fill_value'"),
    (m.zeros_like_no_a, "Built-in 'numpy.zeros_like' missing required argument: 'a'"),
    (m.full_like_float_for_int, "Type mismatch: expected Int, got Float"),
    (m.zeros_like_of_list, "Built-in 'numpy.zeros_like' requires ndarray argument 'a', got list[Float]"),
    (m.full_like_bad_dtype_before_fill,
     "Unsupported dtype 'numpy.int32' for 'numpy.full_like'. Supported dtypes: bool_, float32, float64, int64"),
    (m.full_like_unknown_keyword,
     "Built-in 'numpy.full_like' got unexpected keyword argument 'order'. Only 'a', 'dtype', and 'fill_value' are "
     "supported."),
])
def test_like_refusals(func, message):
    assert error_message(func) == message


@pytest.mark.parametrize("func, message", [
    (m.array_of_scalar, "Built-in 'numpy.array' requires ndarray or list argument 'a', got Int"),
    (m.array_of_empty_list, "Built-in 'numpy.array' requires ndarray or list argument 'a', got Object(KX!EmptyList)"),
    (m.array_of_nones,
     "Cannot use argument 'a' to 'numpy.array' with underspecified list type list[Object(KX!NoneType)]. Please add "
     "a type annotation."),
    (m.array_of_objects, "Built-in 'numpy.array' requires numeric list argument 'a', got list[Object(Point)]"),
    (m.array_of_enums, "Built-in 'numpy.array' requires numeric list argument 'a', got list[Enum(Color)]"),
    (m.array_three_positional,
     "Built-in 'numpy.array' expects argument 'a' and optional dtype (1 or 2 positional arguments), got 3"),
    (m.array_copy_keyword,
     "Built-in 'numpy.array' got unexpected keyword argument 'copy'. Only 'a' and 'dtype' are supported."),
    (m.array_no_a, "Built-in 'numpy.array' missing required argument: 'a'"),
    (m.array_both_bad, "Built-in 'numpy.array' requires ndarray or list argument 'a', got Int"),
    (m.array_bad_dtype,
     "Unsupported dtype 'numpy.float16' for 'numpy.array'. Supported dtypes: bool_, float32, float64, int64"),
    (m.asarray_of_const,
     "Cannot use numpy.asarray() on a const array: it produces a mutable view of const memory. Use numpy.array() "
     "to make a mutable copy."),
    (m.asarray_of_const_same_dtype,
     "Cannot use numpy.asarray() on a const array: it produces a mutable view of const memory. Use numpy.array() "
     "to make a mutable copy."),
    (m.array_procedure_a,
     "Cannot use statement-only expression in argument 'a' to 'numpy.array'. Expressions like list.append() and "
     "list.sort() don't return a value and can only be used as statements in Morvel compiled code."),
    (m.array_a_twice, "Built-in 'numpy.array' got multiple values for argument 'a'"),
])
def test_array_refusals(func, message):
    assert error_message(func) == message
