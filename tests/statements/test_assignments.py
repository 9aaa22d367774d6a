"""Plain, tuple and annotated assignment to variables."""

import pytest

from . import models_assign as m
from .conftest import assert_refused, compile_function, display, storage


def test_new_variable_gets_its_own_local_temp():
    c = compile_function(m.new_from_param)
    assert c.instructions == [
        {"op": "MOVE", "src_temp": 0, "temp": 1},
        {"op": "RETURN", "temps": [1]},
    ]
    assert storage(c, 1) == "local"
    assert display(c, 1) == "Int"


def test_assigning_a_variable_to_itself_emits_nothing():
    c = compile_function(m.self_assign)
    assert c.instructions == [
        {"op": "MOVE", "src_temp": 0, "temp": 1},
        {"op": "RETURN", "temps": [1]},
    ]


def test_int_value_into_float_variable_is_cast_then_moved():
    c = compile_function(m.int_into_float_var)
    half = c.floats().index(0.5)
    assert c.instructions == [
        {"op": "LOAD_CONST", "const_index": half, "temp": 1},
        {"op": "MOVE", "src_temp": 1, "temp": 2},
        {"op": "CAST", "src_temp": 0, "temp": 3},
        {"op": "MOVE", "src_temp": 3, "temp": 2},
        {"op": "RETURN", "temps": [2]},
    ]
    assert display(c, 3) == "Float" and storage(c, 3) == "ssa"
    assert display(c, 2) == "Float" and storage(c, 2) == "local"


def test_int_literal_declared_float_is_back_patched_without_cast():
    c = compile_function(m.literal_declared_float)
    one = c.floats().index(1.0)
    assert c.instructions == [
        {"op": "LOAD_CONST", "const_index": one, "temp": 0},
        {"op": "MOVE", "src_temp": 0, "temp": 1},
        {"op": "RETURN", "temps": [1]},
    ]
    assert display(c, 0) == "Float" and storage(c, 0) == "ssa"
    assert 1 in list(c.consts.int_constants)


def test_bool_into_int_variable_needs_no_cast():
    c = compile_function(m.bool_into_int_var)
    assert [i for i in c.instructions if i["op"] != "LOAD_CONST"] == [
        {"op": "MOVE", "src_temp": 1, "temp": 2},
        {"op": "MOVE", "src_temp": 0, "temp": 2},
        {"op": "RETURN", "temps": [2]},
    ]


@pytest.mark.parametrize(
    "func, expected, value_type",
    [
        (m.none_declared_optional, [{"op": "LOAD_NONE_REF", "temp": 0}, {"op": "MOVE", "src_temp": 0, "temp": 1}],
         "Object(Leaf?)"),
        (m.empty_list_declared, [{"op": "LOAD_EMPTY_LIST", "temp": 0}, {"op": "MOVE", "src_temp": 0, "temp": 1}],
         "list[Int]"),
    ],
)
def test_markers_are_retyped_in_place(func, expected, value_type):
    c = compile_function(func)
    assert c.instructions[:2] == expected
    assert display(c, 0) == value_type and storage(c, 0) == "ssa"


def test_optional_into_definite_narrows_with_a_cast():
    c = compile_function(m.optional_into_definite)
    assert c.instructions[:2] == [
        {"op": "CAST", "src_temp": 0, "temp": 2},
        {"op": "MOVE", "src_temp": 2, "temp": 1},
    ]
    assert display(c, 2) == "Object(Leaf)"


def test_definite_into_optional_is_moved_unchanged():
    c = compile_function(m.definite_into_optional)
    assert c.instructions[0] == {"op": "MOVE", "src_temp": 0, "temp": 1}
    assert display(c, 1) == "Object(Leaf?)"


def test_list_literal_is_retyped_element_by_element():
    c = compile_function(m.list_literal_declared_float)
    one, two = c.floats().index(1.0), c.floats().index(2.0)
    assert c.instructions[:4] == [
        {"op": "LOAD_CONST", "const_index": one, "temp": 0},
        {"op": "LOAD_CONST", "const_index": two, "temp": 1},
        {"op": "NEW_LIST", "arg_temps": [0, 1], "temp": 2},
        {"op": "MOVE", "src_temp": 2, "temp": 3},
    ]
    assert [display(c, t) for t in (0, 1, 2)] == ["Float", "Float", "list[Float]"]


def test_element_conversion_stands_before_the_list_it_feeds():
    c = compile_function(m.list_literal_with_var)
    two = c.floats().index(2.0)
    assert c.instructions[:4] == [
        {"op": "LOAD_CONST", "const_index": two, "temp": 1},
        {"op": "CAST", "src_temp": 0, "temp": 4},
        {"op": "NEW_LIST", "arg_temps": [4, 1], "temp": 2},
        {"op": "MOVE", "src_temp": 2, "temp": 3},
    ]


def test_nested_literal_conversion_stands_before_the_inner_list():
    c = compile_function(m.nested_literal_cast)
    assert c.instructions[:4] == [
        {"op": "CAST", "src_temp": 0, "temp": 4},
        {"op": "NEW_LIST", "arg_temps": [4], "temp": 1},
        {"op": "NEW_LIST", "arg_temps": [1], "temp": 2},
        {"op": "MOVE", "src_temp": 2, "temp": 3},
    ]
    assert display(c, 1) == "list[Float]" and display(c, 2) == "list[list[Float]]"


def test_each_row_conversion_stands_before_its_own_row():
    c = compile_function(m.nested_literal_casts_in_every_row)
    one, two = c.floats().index(1.0), c.floats().index(2.0)
    assert c.instructions[:10] == [
        {"op": "LOAD_CONST", "const_index": one, "temp": 2},
        {"op": "CAST", "src_temp": 0, "temp": 9},
        {"op": "NEW_LIST", "arg_temps": [9, 2], "temp": 3},
        {"op": "LOAD_CONST", "const_index": two, "temp": 4},
        {"op": "CAST", "src_temp": 1, "temp": 10},
        {"op": "NEW_LIST", "arg_temps": [4, 10], "temp": 5},
        {"op": "CAST", "src_temp": 0, "temp": 11},
        {"op": "NEW_LIST", "arg_temps": [11], "temp": 6},
        {"op": "NEW_LIST", "arg_temps": [3, 5, 6], "temp": 7},
        {"op": "MOVE", "src_temp": 7, "temp": 8},
    ]
    assert [display(c, t) for t in (3, 5, 6, 7)] == ["list[Float]"] * 3 + ["list[list[Float]]"]


def test_branch_literal_conversion_stands_in_its_branch():
    c = compile_function(m.branch_literal_conversion)
    blocks = {b.label: b.instructions for b in c.blocks}
    cast, new_list = [{k: v for k, v in i.items() if k != "operand_list"} for i in blocks["if1"][:2]]
    assert cast == {"op": "CAST", "src_temp": 0, "temp": new_list["arg_temps"][0]}
    assert new_list["op"] == "NEW_LIST" and display(c, new_list["temp"]) == "list[Float]"
    assert [i["op"] for i in blocks["after_if1"]] == ["MOVE", "RETURN"]


def test_nested_list_literal_retyped_at_every_level():
    c = compile_function(m.nested_list_literal)
    lists = [i for i in c.instructions if i["op"] == "NEW_LIST"]
    assert [display(c, i["temp"]) for i in lists] == ["list[Float]", "list[Float]", "list[list[Float]]"]
    consts = [i for i in c.instructions if i["op"] == "LOAD_CONST"][:3]
    assert [display(c, i["temp"]) for i in consts] == ["Float"] * 3


def test_new_variable_bound_to_a_list_parameter_copies_its_type():
    c = compile_function(m.param_shared_list)
    assert c.instructions[0] == {"op": "MOVE", "src_temp": 0, "temp": 1}
    assert display(c, 1) == "list[Int]" and storage(c, 1) == "local"


def test_variable_bound_to_a_const_list_is_const():
    c = compile_function(m.const_list_copy)
    assert c.instructions[0] == {"op": "MOVE", "src_temp": 0, "temp": 1}
    assert c.temp_types[1]["is_const"] is True and storage(c, 1) == "local"


def test_parenthesised_annotated_name_is_a_declaration():
    c = compile_function(m.parenthesised_annotated_name)
    assert c.ops() == ["LOAD_CONST", "MOVE", "RETURN"]
    assert display(c, 1) == "Int" and storage(c, 1) == "local"


NONE_HINT = (
    "Cannot infer type for variable 'x' from None literal.\nDid you intend to declare a new variable, or is 'x' a "
    "typo?\nIf declaring a new variable, please provide a type annotation.\nExample: x: ClassName | None = None"
)
EMPTY_HINT = (
    "Cannot infer type for variable 'x' from empty list literal.\nDid you intend to declare a new variable, or is "
    "'x' a typo?\nIf declaring a new variable, please provide a type annotation.\nExamples: x: list[int] = [] or "
    "x: list[ClassName] = []"
)


@pytest.mark.parametrize(
    "func, message",
    [
        (m.write_parameter, "Cannot assign to parameter 'p'. Function parameters are read-only."),
        (m.infer_from_none, NONE_HINT),
        (m.infer_from_empty_list, EMPTY_HINT),
        (m.infer_from_placeholder_list,
         "Cannot infer list element type for variable 'x'.\nPlease provide a type annotation (e.g., x: list[...] = ...)."),
        (m.chained_targets, "Multiple assignment targets not supported"),
        (m.nested_unpacking, "Nested tuple unpacking is not supported. Use separate assignment statements instead."),
        (m.empty_tuple_target, "Cannot assign to an empty tuple target. Call the function as a statement instead."),
        (m.list_display_target, "Unsupported assignment target type: List"),
        (m.unpack_count_mismatch, "Expression must return exactly 2 value(s), but got 1 value(s)."),
        (m.value_before_target, "Variable 'x' is used before being defined. Variable must be defined before use."),
        (m.redeclared_variable,
         "Variable 'x' is already declared. Type annotations can only be used when first declaring a variable, not on "
         "reassignments."),
        (m.redeclared_parameter,
         "Cannot redeclare function parameter 'x' with a type annotation. Parameter 'x' is already declared in the "
         "function signature. If you want to reassign the parameter, use: x = value (without the type annotation)."),
        (m.annotated_field,
         "Annotated assignment to object fields is not supported. Use regular assignment syntax: obj.field = value"),
        (m.annotated_field_without_value,
         "Annotated assignment to object fields is not supported. Use regular assignment syntax: obj.field = value"),
        (m.annotated_without_value,
         "Annotated variable 'count' must be initialized with a value. Use 'x: int = value' syntax."),
        (m.float_into_int_variable, "Type mismatch: cannot assign Float to variable 'n' (expected Int)"),
        (m.float_into_argument_named_variable,
         "Type mismatch: cannot assign Float to variable 'argument_count' (expected Int)"),
        (m.reassign_mismatch, "Type mismatch: cannot assign Float to variable 'x' (expected Int)"),
        (m.none_into_definite,
         "Type mismatch: cannot assign Object(KX!NoneType) to variable 'leaf' (expected Object(Leaf))"),
        (m.list_element_widening, "Type mismatch: cannot assign list[Int] to variable 'ys' (expected list[Float])"),
        (m.literal_list_of_lists_to_flat,
         "Type mismatch: cannot assign list[list[Int]] to variable 'xs' (expected list[Int])"),
        (m.scalar_into_nested_list, "Type mismatch: cannot assign Int to variable 'm' (expected list[Int])"),
        (m.partial_literal_untouched,
         "Type mismatch: cannot assign list[list[Int]] to variable 'm' (expected list[list[Float]])"),
        (m.float_into_annotated_int_over_lines, "Type mismatch: cannot assign Float to variable 'x' (expected Int)"),
        (m.starred_target, "Unsupported assignment target type: Starred"),
    ],
    ids=lambda v: getattr(v, "__name__", ""),
)
def test_refusals(func, message):
    assert_refused(func, message)


def test_unresolvable_annotation_is_reported_as_invalid():
    from .conftest import compile_error, error_line

    exc = compile_error(m.annotated_unknown_type)
    header = str(exc).splitlines()[0]
    assert f"line {error_line(m.annotated_unknown_type)}: Invalid type annotation: " in header
    assert "Undefined" in header


@pytest.mark.parametrize("func, annotation", [(m.annotated_bad_value, m.BAD_VALUE), (m.annotated_bad_own, m.BAD_OWN)],
                         ids=lambda v: getattr(v, "__name__", ""))
def test_a_valueerror_of_the_annotation_is_reported_as_invalid(func, annotation):
    # A ValueError of any code the annotation's resolution runs, of a subclass
    # too, is refused as an invalid annotation, with that error as the cause.
    from .conftest import compile_error, error_line

    try:
        exc = compile_error(func)
        assert str(exc).splitlines()[0].endswith(f"line {error_line(func)}: Invalid type annotation: no origin here")
        assert annotation.raised and exc.__cause__ is annotation.raised[-1]
    finally:
        # What was raised holds the frames of the request, and the program.
        annotation.raised.clear()


def test_another_error_of_the_annotation_goes_on():
    try:
        with pytest.raises(LookupError) as info:
            compile_function(m.annotated_bad_lookup)
        assert m.BAD_LOOKUP.raised and info.value is m.BAD_LOOKUP.raised[-1]
    finally:
        m.BAD_LOOKUP.raised.clear()


def test_single_element_tuple_target_takes_the_one_value():
    c = compile_function(m.single_element_tuple_target)
    assert c.instructions == [
        {"op": "MOVE", "src_temp": 0, "temp": 1},
        {"op": "RETURN", "temps": [1]},
    ]
    assert storage(c, 1) == "local"
