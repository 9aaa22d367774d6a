"""Calls of user functions: one CALL per call, arguments bound by position and
keyword with declared defaults and fitted to the parameter types."""

import pytest

from . import models_functions as m
from .harness import Compiled, header, located, marked_line, message, refusal


def call_of(c: Compiled, name: str) -> dict:
    (record,) = [r for r in c.calls(name) if r["op"] == "CALL"][-1:]
    return record


def test_positional_call_registers_the_callee_and_emits_one_call():
    c = Compiled(m.positional)
    assert c.names() == ["positional$Int", "add$Int$Int"]
    assert c.records("positional$Int") == [
        {"op": "LOAD_CONST", "const_index": 0, "temp": 1},
        {"op": "CALL", "func_index": c.index("add$Int$Int"), "arg_temps": [0, 1], "result_temps": [2]},
        {"op": "RETURN", "temps": [2]},
    ]
    assert c.type("positional$Int", 2) == "Int"
    assert list(c.program._constant_registry.int_constants) == [3]


def test_keywords_bind_by_name_in_parameter_order():
    c = Compiled(m.by_keyword)
    assert call_of(c, "by_keyword$Int")["arg_temps"] == [1, 0]


def test_a_left_out_parameter_loads_its_default_after_the_arguments():
    c = Compiled(m.with_default)
    assert c.ops("with_default$Int") == ["LOAD_CONST", "CALL", "RETURN"]
    assert call_of(c, "with_default$Int")["arg_temps"] == [0, 1]
    assert list(c.program._constant_registry.int_constants) == [2]


def test_an_int_argument_of_a_float_parameter_is_cast_and_a_float_default_needs_no_cast():
    c = Compiled(m.widened)
    assert c.ops("widened$Int") == ["CAST", "LOAD_CONST", "CALL", "RETURN"]
    assert call_of(c, "widened$Int")["arg_temps"] == [1, 2]
    assert c.type("widened$Int", 2) == "Float"
    assert list(c.program._constant_registry.float_constants) == [1.0]
    assert Compiled(m.float_default).ops("float_default$Float") == ["LOAD_CONST", "CALL", "RETURN"]


def test_a_tuple_result_gives_one_typed_temp_per_value():
    c = Compiled(m.two_results)
    call = call_of(c, "two_results$Int")
    assert call["result_temps"] == [2, 3]
    assert [c.type("two_results$Int", t) for t in call["result_temps"]] == ["Int", "Float"]


def test_a_procedure_call_has_no_result_temps():
    c = Compiled(m.procedure_call)
    assert c.records("procedure_call$Int")[0] == {
        "op": "CALL", "func_index": c.index("log$Int"), "arg_temps": [0], "result_temps": []}


def test_a_function_without_parameters_keeps_its_name():
    c = Compiled(m.no_parameters)
    assert "nothing" in c.names()
    assert call_of(c, "no_parameters")["arg_temps"] == []


def test_a_none_default_is_retyped_to_the_optional_class_without_a_cast():
    c = Compiled(m.none_default)
    assert c.ops("none_default") == ["LOAD_NONE_REF", "CALL", "RETURN"]
    assert c.type("none_default", 0) == "Object(Node?)"
    assert "value_or_zero$o_Node" in c.names()


def test_a_bool_default_loads_one_from_the_int_pool():
    c = Compiled(m.bool_default)
    assert c.records("bool_default")[0] == {"op": "LOAD_CONST", "const_index": 0, "temp": 0}
    assert list(c.program._constant_registry.int_constants) == [1]
    assert c.type("bool_default", 0) == "Bool"


def test_two_calls_of_one_function_share_its_index_and_have_their_own_results():
    c = Compiled(m.twice)
    first, second = c.calls("twice$Int")
    assert first["func_index"] == second["func_index"] == c.index("add$Int$Int")
    assert first["result_temps"] != second["result_temps"]
    assert c.names().count("add$Int$Int") == 1


def test_keyword_values_are_compiled_in_source_order_and_bound_in_parameter_order():
    c = Compiled(m.keyword_order_of_evaluation)
    calls = c.calls("keyword_order_of_evaluation")
    assert [c.callee(r) for r in calls] == ["nothing", "add$Int$Int", "add$Int$Int"]
    assert calls[2]["arg_temps"] == [calls[1]["result_temps"][0], calls[0]["result_temps"][0]]


def test_every_callee_is_compiled_once():
    c = Compiled(m.chain)
    assert c.program.compiled_functions() == ["chain$Int", "add$Int$Int"]


@pytest.mark.parametrize("func, text", [
    (m.too_many, "Too many positional arguments: expected at most 2, got 3."),
    (m.too_many_for_none, "Too many positional arguments: expected at most 0, got 1."),
    (m.keyword_and_position, "Unknown keyword arguments: a"),
    (m.unknown_keywords, "Unknown keyword arguments: y, z"),
    (m.missing_argument,
     "Missing required argument 'a'. Morvel requires all arguments to be provided explicitly for this call."),
    (m.procedure_as_argument, "Argument must yield exactly one value, got 0"),
    (m.pair_as_argument, "Argument must yield exactly one value, got 2"),
    (m.mapping_argument, "'Function 'add'' does not support **kwargs"),
    (m.starred_argument, "Unsupported expression type: Starred"),
    (m.mismatched_argument, "Type mismatch for argument 'a': expected Int, got Float"),
])
def test_refusals_are_located_at_the_call_or_the_argument(func, text):
    err = refusal(func)
    assert located(err, func, text), header(err)


def test_a_fitting_error_of_a_keyword_value_names_its_parameter():
    assert message(refusal(m.bad_keyword_value)) == "Type mismatch for argument 'b': expected Int, got Object(Node)"


def test_the_call_line_is_quoted_with_the_first_line():
    lines = str(refusal(m.too_many)).splitlines()
    assert lines[1:] == ["  Line 1: def too_many(n: int) -> int:", "  Line 2:     return add(n, n, n)  # error"]
    assert marked_line(m.too_many) == 2


SUBCLASS_NOTE = ("'City' is a subclass of 'Region', and an object fits only where its own class is expected: an "
                 "object of a subclass is not taken for its base class. Write 'City' where it is taken (a function "
                 "per class), or make the function a method of 'Region' and call it on the object, as in "
                 "obj.method(...): a method of a base class is compiled for each class that inherits it.")


@pytest.mark.parametrize("func, text", [
    (m.city_as_region, "Type mismatch for argument 'r': expected Object(Region), got Object(City)"),
    (m.cities_as_regions, "Type mismatch for argument 'rs': expected list[Object(Region)], got list[Object(City)]"),
    (m.city_into_region_variable,
     "Type mismatch: cannot assign Object(City) to variable 'r' (expected Object(Region))"),
    (m.city_returned_as_region, "Type mismatch: expected Object(Region), got Object(City)"),
])
def test_an_object_of_a_subclass_does_not_fit_its_base_class_and_a_note_says_what_to_write(func, text):
    err = refusal(func)
    assert message(err) == text
    assert err.__notes__[:-1] == [SUBCLASS_NOTE]


@pytest.mark.parametrize("func, text", [
    (m.region_as_city, "Type mismatch for argument 'c': expected Object(City), got Object(Region)"),
    (m.node_as_region, "Type mismatch for argument 'r': expected Object(Region), got Object(Node)"),
], ids=["base-for-subclass", "unrelated"])
def test_a_mismatch_of_objects_of_classes_not_derived_from_the_expected_one_has_no_such_note(func, text):
    err = refusal(func)
    assert message(err) == text
    assert not any("subclass" in note for note in err.__notes__)
