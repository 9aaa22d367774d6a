"""The methods of list values in compiled functions."""

import pytest

import bi_models_methods as m
from bi_harness import compile_error, compile_model

METHODS = "Supported methods: append, copy, sort, clear, extend, pop"


def test_append_of_an_int_literal():
    c = compile_model(m.append_int)
    load, append = c.body()
    assert append == ("LIST_APPEND", 0, load[2])
    assert list(c.records()[1]) == ["op", "list_temp", "value_temp"]


def test_append_retypes_an_int_literal_for_a_float_list():
    c = compile_model(m.append_literal_to_floats)
    load, append = c.body()
    assert load[:2] == ("LOAD_CONST", 1.0) and append == ("LIST_APPEND", 0, load[2])


def test_append_casts_an_int_variable_for_a_float_list():
    c = compile_model(m.append_int_to_floats)
    cast, append = c.body()
    assert cast[0] == "CAST" and append == ("LIST_APPEND", 0, cast[-1])


@pytest.mark.parametrize("func, producer, shown", [
    (m.append_empty_row, "LOAD_EMPTY_LIST", "list[Int]"),
    (m.append_none, "LOAD_NONE_REF", "Object(Node?)"),
])
def test_append_retypes_fresh_markers_to_the_element_type(func, producer, shown):
    c = compile_model(func)
    load, append = c.body()
    assert load[0] == producer and append == ("LIST_APPEND", 0, load[1])
    assert c.type(load[1]) == shown


@pytest.mark.parametrize("func, message", [
    (m.append_nothing, "list.append() takes exactly 1 argument, but 0 were given"),
    (m.append_two, "list.append() takes exactly 1 argument, but 2 were given"),
    (m.append_keyword, "list.append() does not support keyword arguments"),
    (m.append_keyword_and_two, "list.append() does not support keyword arguments"),
    (m.append_procedure, "list.append() requires a single value"),
    (m.append_mismatch, "Type mismatch: expected Int, got Float"),
    (m.append_const, "Cannot call 'append()' on a const list."),
    (m.append_const_no_argument, "Cannot call 'append()' on a const list."),
    (m.index_const, "Unknown list method 'index'. " + METHODS),
    (m.insert, "Unknown list method 'insert'. " + METHODS),
    (m.reverse, "Unknown list method 'reverse'. " + METHODS),
    (m.placeholder_append, "Cannot use list method call with underspecified list type list[Object(KX!NoneType)]. "
                           "Please add a type annotation."),
    (m.copy_argument, "list.copy() takes no arguments"),
    (m.pop_index, "list.pop() takes no arguments (index variant is not supported)"),
    (m.pop_index_keyword, "list.pop() takes no arguments (index variant is not supported)"),
    (m.sort_reverse, "list.sort() takes no arguments"),
    (m.sort_key, "list.sort() takes no arguments"),
    (m.sort_colors, "list.sort() cannot sort list[Enum(Color)]: elements of runtime type Enum are not orderable"),
    (m.clear_argument, "list.clear() takes no arguments"),
    (m.extend_int, "list.extend() requires a list argument, got Int"),
    (m.extend_nothing, "list.extend() takes exactly 1 argument, but 0 were given"),
    (m.extend_keyword, "list.extend() does not support keyword arguments"),
    (m.extend_mapping, "'list.extend()' does not support **kwargs"),
])
def test_list_method_refusals(func, message):
    assert compile_error(func).message == message


def test_append_of_a_procedure_keeps_its_call():
    err = compile_error(m.append_procedure)
    assert err.line == "    xs.append(time.sleep(0.1))"


def test_copy_of_a_const_flat_list_is_not_const():
    c = compile_model(m.copy_const)
    (copy,) = c.body()
    assert copy == ("LIST_COPY", 0, copy[2])
    assert list(c.records()[0]) == ["op", "src_temp", "temp"]
    assert "is_const" not in c.info(copy[2]) and c.info(0)["is_const"] is True
    assert c.info(copy[2])["storage_class"] == "ssa"


@pytest.mark.parametrize("func", [m.copy_const_rows, m.slice_const_rows, m.copy_const_arrays])
def test_shallow_copy_of_const_containers_stays_const(func):
    c = compile_model(func)
    copy = c.body()[0]
    assert copy[0] == "LIST_COPY" and c.info(copy[2])["is_const"] is True


def test_shallow_copy_of_const_rows_cannot_be_appended_to():
    assert compile_error(m.copy_const_rows_then_append).message == "Cannot call 'append()' on a const list."


def test_pop_yields_the_element_type():
    c = compile_model(m.pop_rows)
    (pop,) = c.body()
    assert pop == ("LIST_POP", 0, pop[2])
    assert c.info(pop[2]) == {"eo_runtime_type": "Float", "instance_type": "", "list_level": 1,
                              "eo_can_be_none": False, "storage_class": "ssa"}
    optional = compile_model(m.pop_optional)
    assert optional.type(optional.body()[0][2]) == "Object(Node?)"


@pytest.mark.parametrize("func, name, placeholder", [
    (m.sort_ints, "KX!sort_li", "list[Int]"),
    (m.sort_bool_rows, "KX!sort_lln_i", "list[list[Bool]]"),
])
def test_sort_is_one_call_with_a_placeholder_result(func, name, placeholder):
    c = compile_model(func)
    (call,) = c.body()
    assert call[:3] == ("CALL_BI", name, [0])
    assert c.type(call[3][0]) == placeholder and c.info(call[3][0])["storage_class"] == "ssa"


def test_sort_yields_no_value():
    assert compile_error(m.sort_as_value).message.startswith(
        "Expression must return exactly 1 value(s), but got 0 value(s).")


def test_clear():
    assert compile_model(m.clear).body() == [("LIST_CLEAR", 0)]


def test_extend_retypes_the_empty_list_literal():
    c = compile_model(m.extend_empty)
    load, extend = c.body()
    assert load[0] == "LOAD_EMPTY_LIST" and extend == ("LIST_EXTEND", 0, load[1])
    assert c.type(load[1]) == "list[Int]"


def test_extend_retypes_a_list_literal_and_its_constants():
    c = compile_model(m.extend_literal_to_floats)
    rows = c.body()
    assert [r[0] for r in rows] == ["LOAD_CONST", "LOAD_CONST", "NEW_LIST", "LIST_EXTEND"]
    assert rows[0][1] == 1.0 and rows[1][1] == 2.0
    assert c.type(rows[2][-1]) == "list[Float]"


@pytest.mark.parametrize("func, message", [
    (m.extend_pair, "too many values to unpack (expected 1, got 2)"),
    (m.extend_procedure, "not enough values to unpack (expected 1, got 0)"),
])
def test_extend_of_other_than_one_value_reports_the_unpacking_text(func, message):
    err = compile_error(func)
    assert err.text.splitlines()[0] == message
    # The statement compiler's location note places it.
    assert any("error raised while compiling this statement" in n for n in err.exception.__notes__)


def test_append_to_a_list_parameter_of_objects():
    c = compile_model(m.field_receiver)
    assert c.ops() == ["LIST_APPEND", "LEN"]
