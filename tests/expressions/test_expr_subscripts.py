"""Subscripts and array shape reads on compiled model functions."""

import pytest

import expr_models as m


def core(record: dict) -> dict:
    return {k: record[k] for k in ("eo_runtime_type", "instance_type", "list_level", "eo_can_be_none")}


INT = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
ARRAY = {"eo_runtime_type": "Object", "instance_type": "KX!NDArray", "list_level": 0, "eo_can_be_none": False}


def test_list_element_read(compile_fn):
    c = compile_fn(m.sub_list)
    get, ret = c.block()
    assert get == {"op": "LIST_GET", "list_temp": 0, "index_temp": 1, "temp": get["temp"]}
    assert core(c.type_of(get["temp"])) == INT
    assert "is_const" not in c.type_of(get["temp"])


def test_negative_index_is_left_to_the_backend(compile_fn):
    c = compile_fn(m.sub_negative)
    ops = c.ops()
    assert ops[-2] == "LIST_GET" and "LOAD_CONST" in ops


def test_nested_reads_compose(compile_fn):
    c = compile_fn(m.sub_nested)
    first, second, _ = c.block()
    assert first["list_temp"] == 0 and second["list_temp"] == first["temp"]
    assert core(c.type_of(first["temp"])) == {**INT, "list_level": 1}
    assert core(c.type_of(second["temp"])) == INT


def test_literal_then_read(compile_fn):
    assert compile_fn(m.sub_literal).ops() == ["LOAD_CONST"] * 3 + ["NEW_LIST", "LOAD_CONST", "LIST_GET", "RETURN"]


@pytest.mark.parametrize("func", [m.sub_copy, m.sub_copy_double_colon])
def test_full_slice_copies_the_list(compile_fn, func):
    c = compile_fn(func)
    copy, ret = c.block()
    assert copy == {"op": "LIST_COPY", "src_temp": 0, "temp": copy["temp"]}
    assert core(c.type_of(copy["temp"])) == {**INT, "list_level": 1}


def test_const_element_reads(compile_fn):
    rows = compile_fn(m.sub_const_rows)
    row_t = [rows.type_of(i["temp"]) for i in rows.block() if i["op"] == "LIST_GET"][0]
    assert core(row_t) == {**INT, "list_level": 1} and row_t["is_const"] is True

    flat = compile_fn(m.sub_const_flat)
    elem_t = [flat.type_of(i["temp"]) for i in flat.block() if i["op"] == "LIST_GET"][0]
    assert core(elem_t) == INT and not elem_t.get("is_const", False)

    arrays = compile_fn(m.sub_const_arrays)
    arr_t = [arrays.type_of(i["temp"]) for i in arrays.block() if i["op"] == "LIST_GET"][0]
    assert arr_t["instance_type"] == "KX!NDArray" and arr_t["is_const"] is True


def test_copy_of_a_const_list_of_lists_stays_const(compile_fn):
    c = compile_fn(m.sub_const_copy)
    rows_copy, flat_copy = [c.type_of(i["temp"]) for i in c.block() if i["op"] == "LIST_COPY"]
    assert rows_copy["is_const"] is True
    assert not flat_copy.get("is_const", False)


def test_array_reads(compile_fn):
    row = compile_fn(m.arr_row)
    get = [i for i in row.block() if i["op"] == "ARRAY_GET"][0]
    assert get == {"op": "ARRAY_GET", "array_temp": 0, "index_temps": [1], "temp": get["temp"]}
    t = row.type_of(get["temp"])
    assert core(t) == ARRAY and (t["ndarray_dtype"], t["ndarray_rank"]) == ("float64", 1)
    assert not t.get("is_const", False)

    elem = compile_fn(m.arr_elem)
    get = elem.block()[0]
    assert get["index_temps"] == [1, 2] and core(elem.type_of(get["temp"]))["eo_runtime_type"] == "Float"

    chain = compile_fn(m.arr_chain)
    assert chain.ops() == ["ARRAY_GET", "ARRAY_GET", "RETURN"]


def test_const_array_row_is_const(compile_fn):
    c = compile_fn(m.arr_const_row)
    get = [i for i in c.block() if i["op"] == "ARRAY_GET"][0]
    assert c.type_of(get["temp"])["is_const"] is True


def test_empty_tuple_index_reads_the_whole_array(compile_fn):
    c = compile_fn(m.arr_empty_tuple)
    get = [i for i in c.block() if i["op"] == "ARRAY_GET"][0]
    assert get["index_temps"] == []
    t = c.type_of(get["temp"])
    assert (t["ndarray_dtype"], t["ndarray_rank"]) == ("int64", 2)


def test_shape_read(compile_fn):
    c = compile_fn(m.shape_read)
    const, call, ret = c.block()
    assert c.consts.int_constants[const["const_index"]] == 0
    assert call == {
        "op": "CALL_BI",
        "builtin_method_name_index": call["builtin_method_name_index"],
        "arg_temps": [0, const["temp"]],
        "result_temps": [call["result_temps"][0]],
    }
    assert c.string(call["builtin_method_name_index"]) == "KX!numpy.shape_get"
    assert core(c.type_of(call["result_temps"][0])) == INT


@pytest.mark.parametrize("func", [m.shape_negative, m.shape_out_of_rank])
def test_shape_index_is_not_checked_at_compile_time(compile_fn, func):
    assert compile_fn(func).ops()[-2:] == ["CALL_BI", "RETURN"]


def test_shape_through_fields_and_elements(compile_fn):
    assert compile_fn(m.shape_field_of_object).ops() == ["LOAD_FIELD", "LOAD_CONST", "CALL_BI", "RETURN"]
    assert compile_fn(m.field_nested).ops() == ["LOAD_FIELD", "LOAD_CONST", "CALL_BI", "RETURN"]
    assert compile_fn(m.shape_of_element).ops() == ["LIST_GET", "LOAD_CONST", "CALL_BI", "RETURN"]


def test_user_field_named_shape_is_subscripted_as_a_list(compile_fn):
    c = compile_fn(m.shape_user_field)
    load, const, get, ret = c.block()
    assert (load["op"], load["field_index"]) == ("LOAD_FIELD", 1)
    assert get == {"op": "LIST_GET", "list_temp": load["temp"], "index_temp": const["temp"], "temp": get["temp"]}


PARTIAL = ("Only full copy slices are supported: use x[:] to copy a list. Partial slices (x[a:b], x[::step], "
           "etc.) are not supported.")
SHAPE_INDEX = "a.shape[k] takes a single integer index; slices and tuples are not supported."


@pytest.mark.parametrize(
    "func, message",
    [
        (m.sub_bool_index, "List index must be Int type, got Bool"),
        (m.sub_float_index, "List index must be Int type, got Float"),
        (m.sub_partial, PARTIAL),
        (m.sub_step, PARTIAL),
        (m.sub_non_list, "Cannot subscript non-list type Int"),
        (m.sub_empty_literal, "Cannot subscript non-list type Object(KX!EmptyList)"),
        (m.sub_none_literal,
         "Cannot use list subscript with underspecified list type list[Object(KX!NoneType)]. "
         "Please add a type annotation."),
        (m.sub_not_subscriptable,
         "'Point' is not subscriptable (define __getitem__(self, i: int) -> T on the class to support x[i])"),
        (m.sub_noneable_not_subscriptable,
         "'Point' is not subscriptable (define __getitem__(self, i: int) -> T on the class to support x[i])"),
        (m.arr_too_many, "Too many indices for ndarray rank 2: got 3"),
        (m.arr_slice, "NDArray slice indexing is not implemented yet."),
        (m.arr_bool_index, "NDArray index must be Int type, got Bool"),
        (m.arr_float_index, "NDArray index must be Int type, got Float"),
        (m.shape_bool, "shape index must be Int type, got Bool"),
        (m.shape_float, "shape index must be Int type, got Float"),
        (m.shape_slice, SHAPE_INDEX),
        (m.shape_tuple, SHAPE_INDEX),
        (m.shape_full_slice, SHAPE_INDEX),
    ],
)
def test_refused_subscripts(compile_err, func, message):
    assert str(compile_err(func)).splitlines()[0].endswith(": " + message)


def test_user_getitem_needs_its_method_registered(compile_err):
    # The element read becomes a call of the class's __getitem__; compiled
    # without a driver, nothing registers that method.
    first = str(compile_err(m.sub_user_getitem)).splitlines()[0]
    assert first.endswith(": Cannot resolve method 'Bag.__getitem__'")


def test_tuple_index_of_a_list_is_refused_as_a_tuple(compile_err):
    first = str(compile_err(m.sub_tuple_index)).splitlines()[0]
    assert first.endswith(": Tuples are not supported in Morvel. Use a dataclass with named fields, or separate "
                          "variables. (Returning multiple values IS supported: 'return a, b' with 'x, y = f(...)' "
                          "at the call site.)")


def test_slice_inside_an_array_index_is_an_unsupported_expression(compile_err):
    err = compile_err(m.arr_mixed_slice)
    assert str(err).splitlines()[0].endswith(": Unsupported expression type: Slice")


def test_module_private_finishers_take_an_already_compiled_base():
    import ast

    from test_expr_entry import make_ctx
    from kestrix.interpreter.expressions.subscript import _compile_ndarray_shape_get, _compile_subscript_of

    ctx = make_ctx()
    ctx.start_block("entry")

    def new_temp(record):
        temp = ctx.get_temp()
        ctx.temp_types[temp] = record
        return temp

    array = new_temp({"eo_runtime_type": "Object", "instance_type": "KX!NDArray", "list_level": 0,
                      "eo_can_be_none": False, "ndarray_dtype": "float64", "ndarray_rank": 2})
    xs = new_temp({"eo_runtime_type": "Int", "instance_type": "", "list_level": 1, "eo_can_be_none": False})
    index = new_temp({"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False})
    seen = []

    def compile_expr(node):
        seen.append(ast.unparse(node))
        return [index]

    (shape,) = _compile_ndarray_shape_get(ast.parse("a.shape[k]", mode="eval").body, array, compile_expr, ctx)
    (elem,) = _compile_subscript_of(ast.parse("xs[k]", mode="eval").body, xs, compile_expr, ctx)
    assert seen == ["k", "k"]
    call, get = ctx.blocks[0].instructions
    assert call["op"] == "CALL_BI" and call["arg_temps"] == [array, index] and call["result_temps"] == [shape]
    assert get == {"op": "LIST_GET", "list_temp": xs, "index_temp": index, "temp": elem}
    assert ctx.temp_types[shape]["eo_runtime_type"] == "Int" and ctx.temp_types[elem]["eo_runtime_type"] == "Int"
