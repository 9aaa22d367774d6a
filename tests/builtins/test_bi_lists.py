"""len, sorted, clone, clone_into and the heap queue in compiled functions."""

import pytest

import bi_models_lists as m
from bi_harness import compile_error, compile_model

STATEMENT_ONLY = ("Cannot use statement-only expression in {}. Expressions like list.append() and list.sort() "
                  "don't return a value and can only be used as statements in Morvel compiled code.")
INT = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False,
       "storage_class": "ssa"}


# ---- len --------------------------------------------------------------------------------

@pytest.mark.parametrize("func", [m.len_list, m.len_nested_const, m.len_array])
def test_len_of_a_list_or_array_reads_the_argument_unchanged(func):
    c = compile_model(func)
    (row,) = c.body()
    assert row[:2] == ("LEN", 0)
    assert list(c.records()[0]) == ["op", "src_temp", "temp"]
    assert c.info(row[2]) == INT


def test_len_of_the_empty_list_literal():
    c = compile_model(m.len_empty)
    assert c.ops() == ["LOAD_EMPTY_LIST", "LEN"]


@pytest.mark.parametrize("func, message", [
    (m.len_int, "len() requires a list or ndarray argument, got Int"),
    (m.len_enum, "len() requires a list or ndarray argument, got Enum(Color)"),
    (m.len_none, "len() requires a list or ndarray argument, got Object(KX!NoneType)"),
    (m.len_object, "len() requires a list or ndarray argument, got Object(Box) (define __len__(self) -> int on the "
                   "class to support len())"),
    (m.len_optional_object, "len() requires a list or ndarray argument, got Object(Box?) (define __len__(self) -> "
                            "int on the class to support len())"),
    (m.len_nothing, "Built-in 'len' expects 1 argument, got 0"),
    (m.len_two, "Built-in 'len' expects 1 argument, got 2"),
    (m.len_keyword, "Built-in 'len' does not support keyword arguments"),
    (m.len_placeholder, "Cannot use len() argument with underspecified list type list[Object(KX!NoneType)]. "
                        "Please add a type annotation."),
    (m.len_statement_only, STATEMENT_ONLY.format("Argument to 'len'")),
])
def test_len_refusals(func, message):
    assert compile_error(func).message == message


# ---- sorted -------------------------------------------------------------------------------

def test_sorted_ints_is_one_call_into_a_fresh_list():
    c = compile_model(m.sorted_ints)
    (call,) = c.body()
    assert call[:3] == ("CALL_BI", "KX!sorted_li", [0])
    (r,) = call[3]
    assert c.info(r) == {"eo_runtime_type": "Int", "instance_type": "", "list_level": 1, "eo_can_be_none": False,
                         "storage_class": "ssa"}
    assert c.returned() == [r]


def test_sorted_copy_of_a_const_flat_list_is_not_const():
    c = compile_model(m.sorted_const_floats)
    (call,) = c.calls()
    assert call[1] == "KX!sorted_lf"
    assert "is_const" not in c.info(call[3][0])
    assert c.info(0)["is_const"] is True


def test_sorted_rows_of_bools_use_the_nested_int_variant():
    assert compile_model(m.sorted_bool_rows).calls()[0][1] == "KX!sorted_lln_i"


def test_sorted_copy_of_const_rows_stays_const():
    # The new list shares its rows with the const argument.
    c = compile_model(m.sorted_const_rows_read)
    (call,) = c.calls()
    assert c.info(call[3][0]).get("is_const") is True


def test_sorted_const_rows_bind_to_a_const_variable_without_conversion():
    c = compile_model(m.sorted_const_rows_into_const)
    assert "CAST" not in c.ops()


def test_sorted_orderable_objects():
    assert compile_model(m.sorted_events).calls()[0][1] == "KX!sorted_lo"


@pytest.mark.parametrize("func, message", [
    (m.sorted_key, "Built-in 'sorted' does not support keyword arguments"),
    (m.sorted_reverse, "Built-in 'sorted' does not support keyword arguments"),
    (m.sorted_nothing, "Built-in 'sorted' expects 1 argument, got 0"),
    (m.sorted_two, "Built-in 'sorted' expects 1 argument, got 2"),
    (m.sorted_empty, "sorted() does not accept empty list literal []. Assign to a typed variable first."),
    (m.sorted_scalar, "sorted() requires a list argument, got Int"),
    (m.sorted_colors, "sorted() cannot sort list[Enum(Color)]: elements of runtime type Enum are not orderable"),
    (m.sorted_optional_events, "sorted() cannot sort list[Object(Event?)]: elements may be None ('Event | None'); "
                               "None cannot be ordered"),
    (m.sorted_deep, "sorted() cannot sort list[list[list[Int]]]: only list[list[numeric]] is sortable among nested "
                    "lists (deeper nesting is not comparable)"),
    (m.sorted_statement_only, STATEMENT_ONLY.format("Argument to 'sorted'")),
])
def test_sorted_refusals(func, message):
    assert compile_error(func).message == message


def test_sorted_unorderable_class_names_the_class():
    assert compile_error(m.sorted_boxes).message.startswith(
        "sorted() cannot sort list[Object(Box)]: its elements of type 'Box' are not orderable: ")


# ---- clone and clone_into -------------------------------------------------------------------

def test_clone_of_a_const_list_is_a_plain_list():
    c = compile_model(m.clone_const_list)
    (call,) = c.body()
    assert call[:3] == ("CALL_BI", "KX!clone_list", [0])
    assert c.info(call[3][0]) == {"eo_runtime_type": "Int", "instance_type": "", "list_level": 1,
                                  "eo_can_be_none": False, "storage_class": "ssa"}


def test_clone_of_an_optional_object_keeps_noneability():
    c = compile_model(m.clone_optional)
    (call,) = c.body()
    assert call[1] == "KX!clone_obj" and c.type(call[3][0]) == "Object(Box?)"


@pytest.mark.parametrize("func, shown", [
    (m.clone_generator, "Object(KX!Generator)"),
    (m.clone_native_generator, "Object(KX!KXNativeGenerator)"),
])
def test_clone_of_a_generator(func, shown):
    c = compile_model(func)
    (call,) = c.body()
    assert call[:3] == ("CALL_BI", "KX!clone_obj", [0])
    assert c.type(call[3][0]) == shown


def test_clone_of_a_const_array_is_a_plain_array():
    c = compile_model(m.clone_const_array)
    (call,) = c.body()
    assert call[:3] == ("CALL_BI", "KX!clone_nd", [0])
    info = c.info(call[3][0])
    assert "is_const" not in info and (info["ndarray_dtype"], info["ndarray_rank"]) == ("float64", 2)


@pytest.mark.parametrize("func, message", [
    (m.clone_int, "clone() requires an object, list, ndarray or generator argument, got Int"),
    (m.clone_empty, "clone() does not accept an empty list literal []. Assign to a typed variable first."),
    (m.clone_keyword, "Built-in 'clone' does not support keyword arguments"),
    (m.clone_nothing, "Built-in 'clone' expects 1 argument, got 0"),
    (m.clone_statement_only, STATEMENT_ONLY.format("Argument to 'clone'")),
])
def test_clone_refusals(func, message):
    assert compile_error(func).message == message


@pytest.mark.parametrize("func, name", [
    (m.clone_into_lists, "KX!clone_into_list"),
    (m.clone_into_same_arrays, "KX!clone_into_list"),
    (m.clone_into_objects, "KX!clone_into_obj"),
])
def test_clone_into_emits_a_dummy_result_and_yields_no_value(func, name):
    c = compile_model(func)
    (call,) = c.body()
    assert call[:3] == ("CALL_BI", name, [0, 1])
    assert c.info(call[3][0]) == {"eo_runtime_type": "Float", "instance_type": "", "list_level": 0,
                                  "eo_can_be_none": False, "storage_class": "ssa"}


@pytest.mark.parametrize("func, message, line", [
    (m.clone_into_int_float, "clone_into() requires two lists of the same type, got list[Int] and list[Float]",
     "    clone_into(a, b)"),
    (m.clone_into_list_object, "clone_into() requires two lists of the same type, got list[Object(Box)] and "
                               "Object(Box)", "    clone_into(a, b)"),
    (m.clone_into_const_list, "clone_into() destination list is const (its structure cannot be mutated)",
     "    clone_into(a, b)"),
    (m.clone_into_arrays_of_other_dtype, "clone_into() requires two lists of the same type, got "
                                         "list[Object(KX!NDArray[float64, rank=1])] and "
                                         "list[Object(KX!NDArray[int64, rank=1])]", "    clone_into(a, b)"),
    (m.clone_into_arrays_of_other_rank, "clone_into() requires two lists of the same type, got "
                                        "list[Object(KX!NDArray[float64, rank=1])] and "
                                        "list[Object(KX!NDArray[float64, rank=2])]", "    clone_into(a, b)"),
    (m.clone_into_optional_into_plain, "clone_into() cannot copy list[Object(Box?)] into list[Object(Box)]: the "
                                       "source's elements may be None but the destination's may not",
     "    clone_into(a, b)"),
    (m.clone_into_classes, "clone_into() requires two objects of the same class or two lists of the same type, got "
                           "Object(Box) and Object(Event)", "    clone_into(a, b)"),
    (m.clone_into_arrays, "clone_into() requires two objects of the same class or two lists of the same type, got "
                          "Object(KX!NDArray[float64, rank=2]) and Object(KX!NDArray[float64, rank=2])",
     "    clone_into(a, b)"),
    (m.clone_into_frozen, "clone_into() destination class 'Frozen' is const (immutable)", "    clone_into(a, b)"),
    (m.clone_into_pinned, "clone_into() destination class 'Pinned' has Final field(s) (clone_into rebinds every "
                          "field of the destination; Final fields are never rebound)", "    clone_into(a, b)"),
    (m.clone_into_one, "Built-in 'clone_into' expects 2 arguments (src, dst), got 1", "    clone_into(a)"),
    (m.clone_into_statement_only, STATEMENT_ONLY.format("Source argument to 'clone_into'"),
     "    clone_into(time.sleep(0.1), b)"),
    (m.clone_into_empty, "clone_into() does not accept an empty list literal []. Assign to a typed variable first.",
     "    clone_into([], b)"),
])
def test_clone_into_refusals(func, message, line):
    err = compile_error(func)
    assert (err.message, err.line) == (message, line)


def test_clone_into_yields_no_value():
    assert compile_error(m.clone_into_as_value).message.startswith(
        "Expression must return exactly 1 value(s), but got 0 value(s).")


# ---- heap queue ------------------------------------------------------------------------------------

def test_heappush_fits_the_item_to_the_element_type():
    c = compile_model(m.heap_push_floats)
    load, call = c.body()
    assert load[:2] == ("LOAD_CONST", 1.0)
    assert call[:3] == ("CALL_BI", "KX!heappush_lf", [0, load[2]])
    # One placeholder result typed as the list.
    assert c.type(call[3][0]) == "list[Float]"


def test_heappush_through_an_alias_casts_nothing_for_an_int():
    c = compile_model(m.heap_push_alias)
    assert c.body() == [("CALL_BI", "KX!heappush_li", [0, 1], c.body()[0][3])]


def test_heappop_of_rows_yields_a_plain_row():
    c = compile_model(m.heap_pop_rows)
    (call,) = c.body()
    assert call[:3] == ("CALL_BI", "KX!heappop_lln_i", [0])
    assert c.info(call[3][0]) == {"eo_runtime_type": "Int", "instance_type": "", "list_level": 1,
                                  "eo_can_be_none": False, "storage_class": "ssa"}
    assert c.returned() == call[3]


def test_heappop_of_floats_and_heapify_of_bool_rows():
    assert c_type(m.heap_pop_floats) == "Float"
    assert compile_model(m.heapify_bool_rows).calls()[0][1] == "KX!heapify_lln_i"


def c_type(func) -> str:
    c = compile_model(func)
    return c.type(c.calls()[0][3][0])


def test_heap_of_ordered_objects():
    c = compile_model(m.heap_events)
    assert [r[1] for r in c.calls()] == ["KX!heappush_lo", "KX!heappop_lo"]
    assert c.type(c.calls()[1][3][0]) == "Object(Event)"


def test_heappop_as_a_statement_still_emits_its_call():
    assert compile_model(m.heap_pop_statement).ops() == ["CALL_BI"]


@pytest.mark.parametrize("func, message", [
    (m.heap_push_one, "heapq.heappush() expects 2 argument(s), got 1"),
    (m.heap_pop_two, "heapq.heappop() expects 1 argument(s), got 2"),
    (m.heap_push_keyword, "heapq.heappush() does not support keyword arguments"),
    (m.heapify_empty, "heapq.heapify() does not accept an empty list literal []. Assign to a typed variable first."),
    (m.heapify_int, "heapq.heapify() requires a list, got Int"),
    (m.heap_push_const, "heapq.heappush() cannot mutate a const list"),
    (m.heapify_optional, "heapq.heapify() cannot heap list[Object(Event?)]: elements may be None ('Event | None'); "
                         "None cannot be ordered"),
    (m.heapify_deep, "heapq.heapify() cannot heap list[list[list[Int]]]: only list[list[numeric]] is sortable among "
                     "nested lists (deeper nesting is not comparable)"),
    (m.heapify_statement_only, STATEMENT_ONLY.format("heapq.heapify() heap argument")),
    (m.heap_push_mismatch, "Type mismatch: expected Int, got Float"),
    (m.heap_push_statement_item, STATEMENT_ONLY.format("heapq.heappush() item argument")),
])
def test_heap_refusals(func, message):
    assert compile_error(func).message == message


# ---- user containers and arguments of several values ------------------------------------------

def test_len_of_a_user_container_calls_its_len_method():
    c = compile_model(m.len_sized)
    (call,) = [r for r in c.records() if r["op"] == "CALL"]
    assert call["func_index"] == c.program._function_registry.get_function_index("Sized.__len__")
    assert "LEN" not in c.ops()


@pytest.mark.parametrize("func, message", [
    (m.len_of_two, "Argument to 'len' requires single value, but got 2 value(s)"),
    (m.sorted_of_two, "Argument to 'sorted' requires single value, but got 2 value(s)"),
    (m.clone_into_destination_of_two, "Destination argument to 'clone_into' requires single value, but got 2 "
                                      "value(s)"),
    (m.heappush_item_of_two, "heapq.heappush() item argument requires single value, but got 2 value(s)"),
])
def test_arguments_of_several_values_are_refused(func, message):
    assert compile_error(func).message == message


def test_len_of_a_possibly_none_user_container_takes_the_user_road():
    assert compile_error(m.len_optional_sized).message.startswith("Cannot call __len__ on a possibly-None 'Sized'.")


@pytest.mark.parametrize("func, message, line", [
    (m.sorted_spread_over_lines, "sorted() requires a list argument, got Int", "        n"),
    (m.heapify_spread_over_lines, "heapq.heapify() cannot mutate a const list", "        h,"),
])
def test_refusals_about_an_argument_point_at_the_argument(func, message, line):
    err = compile_error(func)
    assert (err.message, err.line) == (message, line)
