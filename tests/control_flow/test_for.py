"""for loops over range(...), enumerate(<list>) and lists on real model functions."""

import pytest

from . import models_for as m
from .harness import assert_refused, compile_model

LOOP_VARIABLE = ("'{name}' is the loop variable of the `for` at line {line} and is not visible after the loop (nor "
                 "in its else clause): loop variables are scoped to the loop. To keep a value, assign it to a "
                 "variable declared before the loop.")
SHADOWS = ("Loop variable '{name}' shadows an existing variable. Loop variables are scoped to the loop in Morvel "
           "(not visible after it), so reusing an existing name would silently differ from CPython; use a "
           "different name.")


# --- the lowerings, instruction by instruction -------------------------------------------------

def test_constant_step_range_loop():
    c = compile_model(m.range_pass)
    assert c.layout() == [
        ("entry", [("LOAD_CONST", 0, 1), ("MV_TMP", 0, 2), ("LOAD_CONST", 1, 3), ("MOVE", 1, 4), ("MOVE", 1, 5)]),
        ("while1", [("LT", 5, 2, 6), ("JUMP_IF_FALSE", 6, "after_while1")]),
        ("while1_body", [("MOVE", 5, 4)]),
        ("while1_continue", [("ADD", 5, 3, 7), ("MOVE", 7, 5), ("JUMP", "while1")]),
        ("after_while1", [("RETURN", [])]),
    ]
    assert {t: c.storage(t) for t in range(1, 8)} == {
        1: "ssa", 2: "ssa", 3: "ssa", 4: "local", 5: "local", 6: "ssa", 7: "ssa"}
    assert c.type(6) == "Bool" and all(c.type(t) == "Int" for t in (1, 2, 3, 4, 5, 7))


def test_runtime_step_range_loop():
    c = compile_model(m.runtime_step_pass)
    assert c.layout() == [
        ("entry", [("MV_TMP", 1, 3), ("MV_TMP", 2, 4), ("MOVE", 0, 5), ("LOAD_CONST", 0, 6), ("NE", 4, 6, 7),
                   ("JUMP_IF_TRUE", 7, "while1_aftertrap")]),
        ("while1_trap", [("TRAP", "range() step cannot be zero")]),
        ("while1_aftertrap", [("LOAD_CONST", 1, 8), ("LOAD_CONST", -1, 9), ("GT", 4, 6, 11),
                              ("JUMP_IF_FALSE", 11, "else1")]),
        ("if1", [("MOVE", 8, 10), ("JUMP", "after_if1")]),
        ("else1", [("MOVE", 9, 10), ("JUMP", "after_if1")]),
        ("after_if1", [("MULT", 10, 4, 12), ("SUB", 3, 0, 13), ("MULT", 10, 13, 14), ("SUB", 12, 8, 15),
                       ("ADD", 14, 15, 16), ("FLOOR_DIV", 16, 12, 17), ("GE", 17, 6, 19),
                       ("JUMP_IF_FALSE", 19, "else2")]),
        ("if2", [("MOVE", 17, 18), ("JUMP", "after_if2")]),
        ("else2", [("MOVE", 6, 18), ("JUMP", "after_if2")]),
        ("after_if2", [("MOVE", 6, 20), ("MOVE", 0, 21)]),
        ("while1", [("LT", 20, 18, 22), ("JUMP_IF_FALSE", 22, "after_while1")]),
        ("while1_body", [("MOVE", 21, 5)]),
        ("while1_continue", [("ADD", 21, 4, 23), ("MOVE", 23, 21), ("ADD", 20, 8, 24), ("MOVE", 24, 20),
                             ("JUMP", "while1")]),
        ("after_while1", [("RETURN", [])]),
    ]
    assert [t for t in range(3, 25) if c.storage(t) == "local"] == [5, 10, 18, 20, 21]
    assert "range() step cannot be zero" in c.strings()


def test_runtime_step_loops_draw_two_if_else_triples_each():
    labels = compile_model(m.two_runtime_loops).labels()
    assert [lb for lb in labels if lb.startswith(("if", "else", "after_if"))] == [
        "if1", "else1", "after_if1", "if2", "else2", "after_if2",
        "if3", "else3", "after_if3", "if4", "else4", "after_if4"]


def test_list_loop_reads_the_length_on_every_iteration():
    c = compile_model(m.list_pass)
    assert c.layout() == [
        ("entry", [("MV_TMP", 0, 1), ("LOAD_CONST", 0, 3), ("LOAD_CONST", 1, 4), ("MOVE", 3, 6)]),
        ("while1", [("LEN", 1, 5), ("LT", 6, 5, 7), ("JUMP_IF_FALSE", 7, "after_while1")]),
        ("while1_body", [("LIST_GET_S", 1, 6, 8), ("MOVE", 8, 2)]),
        ("while1_continue", [("ADD", 6, 4, 9), ("MOVE", 9, 6), ("JUMP", "while1")]),
        ("after_while1", [("RETURN", [])]),
    ]
    assert {t: c.storage(t) for t in range(1, 10)} == {
        1: "ssa", 2: "local", 3: "ssa", 4: "ssa", 5: "ssa", 6: "local", 7: "ssa", 8: "ssa", 9: "ssa"}
    assert c.type(1) == "list[Int]" and c.type(2) == "Int" and c.type(7) == "Bool"


def test_enumerate_loop():
    c = compile_model(m.enumerate_pass)
    assert c.layout() == [
        ("entry", [("MV_TMP", 0, 1), ("LOAD_CONST", 0, 2), ("LOAD_CONST", 1, 3), ("MOVE", 2, 4), ("MOVE", 2, 7)]),
        ("while1", [("LEN", 1, 6), ("LT", 7, 6, 8), ("JUMP_IF_FALSE", 8, "after_while1")]),
        ("while1_body", [("MOVE", 7, 4), ("LIST_GET_S", 1, 7, 9), ("MOVE", 9, 5)]),
        ("while1_continue", [("ADD", 7, 3, 10), ("MOVE", 10, 7), ("JUMP", "while1")]),
        ("after_while1", [("RETURN", [])]),
    ]
    assert [t for t in range(1, 11) if c.storage(t) == "local"] == [4, 5, 7]


# --- range bounds -------------------------------------------------------------------------------

@pytest.mark.parametrize("func, entry_constants, test_op", [
    (m.range_literal, [0, 0, 5, 1], "LT"),
    (m.range_negative_start, [0, -3, 3, 1], "LT"),
    (m.range_negative_step, [0, 10, 0, -3], "GT"),
    (m.range_minus_true_step, [0, 0, 10, -1], "GT"),
])
def test_literal_bounds_are_single_constants(func, entry_constants, test_op):
    c = compile_model(func)
    entry = c.block("entry")
    assert [r[1] for r in entry if r[0] == "LOAD_CONST"] == entry_constants
    assert "SUB" not in [r[0] for r in entry] and "MV_TMP" not in [r[0] for r in entry]
    assert c.block("while1")[0][0] == test_op


@pytest.mark.parametrize("func", [m.range_plus_one_step, m.range_constant_step])
def test_steps_that_are_not_integer_literals_take_the_runtime_lowering(func):
    labels = compile_model(func).labels()
    assert "while1_trap" in labels and "while1_aftertrap" in labels


def test_a_module_constant_step_is_copied_once():
    entry = compile_model(m.range_constant_step).block("entry")
    assert [r[0] for r in entry][:4] == ["LOAD_CONST", "MOVE", "LOAD_CONST", "LOAD_CONST"]
    assert entry[4][0] == "LOAD_CONST" and entry[4][1] == 2 and entry[5][0] == "MV_TMP"


def test_plain_name_bounds_are_snapshots_and_start_is_not():
    c = compile_model(m.range_two_names)
    entry = c.block("entry")
    assert ("MV_TMP", 1, 4) in entry
    assert not [r for r in entry if r[0] == "MV_TMP" and r[1] == 0]
    # the start parameter itself is moved into the loop variable
    assert ("MOVE", 0, 6) in entry


def test_an_expression_stop_is_not_copied():
    entry = compile_model(m.range_expression_stop).block("entry")
    assert "MV_TMP" not in [r[0] for r in entry] and "SUB" in [r[0] for r in entry]


def test_the_loop_reads_the_snapshot_of_a_reassigned_bound():
    c = compile_model(m.range_bound_reassigned)
    (copy,) = [r for r in c.block("entry") if r[0] == "MV_TMP"]
    assert c.block("while1")[0] == ("LT", c.block("while1")[0][1], copy[2], c.block("while1")[0][3])


@pytest.mark.parametrize("func, message", [
    (m.range_zero_step, "range() step cannot be zero"),
    (m.range_minus_false_step, "range() step cannot be zero"),
    (m.range_bool_stop, "range() stop must be Int"),
    (m.range_float_start, "range() start must be Int"),
    (m.range_float_step, "range() step must be Int"),
    (m.range_bad_start_before_bad_stop, "range() start must be Int"),
    (m.range_keyword_stop, "range() does not accept keyword arguments"),
    (m.range_mixed_keywords, "range() does not accept keyword arguments"),
])
def test_range_refusals(func, message):
    assert_refused(func, message)


# --- recognition by identity ---------------------------------------------------------------------

@pytest.mark.parametrize("func", [m.range_through_alias, m.range_through_module])
def test_range_is_recognised_by_the_object_its_name_denotes(func):
    c = compile_model(func)
    assert c.labels()[:2] == ["entry", "while1"] and c.block("while1")[0][0] == "LT"


def test_enumerate_is_recognised_by_the_object_its_name_denotes():
    c = compile_model(m.enumerate_through_alias)
    assert [r[0] for r in c.block("while1_body")][:3] == ["MOVE", "LIST_GET_S", "MOVE"]


# --- targets and loop variables ---------------------------------------------------------------------

@pytest.mark.parametrize("func, message", [
    (m.enumerate_extra_argument, "enumerate() requires exactly one list expression argument"),
    (m.enumerate_keyword, "enumerate() requires exactly one list expression argument"),
    (m.enumerate_no_argument, "enumerate() requires exactly one list expression argument"),
    (m.enumerate_single_target, "enumerate() target must be a tuple of two variable names"),
    (m.enumerate_three_targets, "enumerate() target must be a tuple of two variable names"),
    (m.enumerate_nested_target, "enumerate() target must be a tuple of two variable names"),
    (m.range_tuple_target, "For loop target must be a simple variable name"),
    (m.attribute_target, "For loop target must be a simple variable name"),
    (m.parameter_target, "Cannot shadow parameter 'p'"),
    (m.parameter_value_target, "Cannot shadow parameter 'p'"),
    (m.shadows_variable, SHADOWS.format(name="x")),
    (m.shadows_outer_loop_variable, SHADOWS.format(name="i")),
    (m.index_and_value_alike, SHADOWS.format(name="i")),
    (m.loop_variable_after_loop, LOOP_VARIABLE.format(name="i", line=2)),
    (m.loop_variable_in_else, LOOP_VARIABLE.format(name="i", line=3)),
    (m.name_from_else_after_statement, LOOP_VARIABLE.format(name="late", line=2)),
    (m.loop_variable_shadows_constant, LOOP_VARIABLE.format(name="STEP", line=2)),
    (m.constant_read_before_loop_binds_it,
     "Variable 'STEP' is used before being defined. Variable must be defined before use."),
    (m.over_empty_literal, "For loops over empty list literals are not supported (cannot infer element type)"),
    (m.over_nested_empty_literal,
     "Cannot use list iteration with underspecified list type list[Object(KX!EmptyList)]. Please add a type "
     "annotation."),
    (m.over_none_literal,
     "Cannot use list iteration with underspecified list type list[Object(KX!NoneType)]. Please add a type "
     "annotation."),
    (m.over_int, "For loops over lists require a list expression, got Int"),
    (m.over_object, "For loops over lists require a list expression, got Object(P)"),
    (m.enumerate_over_int, "For loops over lists require a list expression, got Int"),
    (m.over_array, "For loops over lists require a list expression, got Object(KX!NDArray[float64, rank=1])"),
    (m.body_fails, "Variable 'undefined_name' is used before being defined. Variable must be defined before use."),
], ids=lambda v: getattr(v, "__name__", ""))
def test_for_refusals(func, message):
    assert_refused(func, message)


def test_two_loops_may_use_one_name_with_a_temp_each():
    c = compile_model(m.two_loops_same_name)
    first = c.block("while1_body")[0]
    second = c.block("while2_body")[0]
    assert first[0] == second[0] == "MOVE" and first[2] != second[2]


@pytest.mark.parametrize("func", [m.loop_variable_after_if_body, m.loop_in_else_reuses_name])
def test_retired_names_may_become_loop_variables(func):
    compile_model(func)


def test_an_assignment_to_the_loop_variable_lasts_for_its_iteration():
    c = compile_model(m.assign_loop_variable)
    move_in, load_ten, assign = c.block("while1_body")[:3]
    assert move_in[0] == "MOVE" and load_ten[:2] == ("LOAD_CONST", 10)
    assert assign == ("MOVE", load_ten[2], move_in[2])
    # The position temp, not the variable, is tested and stepped.
    position = move_in[1]
    assert c.block("while1")[0][1] == position and c.block("while1_continue")[0][1] == position


# --- break, continue and else ------------------------------------------------------------------------

def test_for_else_blocks_break_and_continue():
    c = compile_model(m.for_else_with_break)
    assert c.labels() == ["entry", "while1", "while1_body", "if1", "after_if1", "if2", "after_if2",
                          "while1_continue", "else1", "after_while1"]
    assert c.block("while1")[-1][2] == "else1"
    assert c.block("if1") == [("JUMP", "after_while1", "break")]
    assert c.block("if2") == [("JUMP", "while1_continue", "continue")]
    assert c.block("while1_continue")[-1] == ("JUMP", "while1")


def test_a_for_without_else_draws_no_else_number():
    assert c_labels(m.for_without_else_then_if_else)[-3:] == ["if1", "else1", "after_if1"]


def c_labels(func):
    return compile_model(func).labels()


def test_break_in_the_else_of_a_for_belongs_to_the_enclosing_while():
    c = compile_model(m.for_in_while_else_break)
    assert c.block("else1") == [("JUMP", "after_while1", "break")]


def test_nested_range_loops_lie_between_the_outer_body_and_step():
    assert c_labels(m.nested_range_loops) == ["entry", "while1", "while1_body", "while2", "while2_body",
                                              "while2_continue", "after_while2", "while1_continue", "after_while1"]


# --- lists ----------------------------------------------------------------------------------------------

@pytest.mark.parametrize("func", [m.over_literal, m.over_field])
def test_iterables_that_no_variable_owns_are_not_copied(func):
    assert "MV_TMP" not in compile_model(func).ops()


def test_a_list_literal_keeps_its_type_and_is_read_in_place():
    c = compile_model(m.over_literal)
    (new_list,) = [i for i in c.records() if i["op"] == "NEW_LIST"]
    (length,) = [i for i in c.records() if i["op"] == "LEN"]
    assert length["src_temp"] == new_list["temp"] and c.type(new_list["temp"]) == "list[Int]"


@pytest.mark.parametrize("func, loop_variables", [
    (m.over_objects, ["Object(P)"]),
    (m.over_optional_objects, ["Object(P?)"]),
    (m.over_const_ints, ["Int"]),
    (m.over_const_lists, ["const list[Int]", "Int"]),
    (m.over_const_arrays, ["const Object(KX!NDArray[float64, rank=1])"]),
])
def test_element_types(func, loop_variables):
    c = compile_model(func)
    moves = [i for i in c.records() if i["op"] == "MOVE"
             and any(j["op"] == "LIST_GET_S" and j["temp"] == i["src_temp"] for j in c.records())]
    assert [c.type(i["temp"]) for i in moves] == loop_variables
    assert all(c.storage(i["temp"]) == "local" for i in moves)


def test_rebinding_the_list_name_does_not_change_what_is_iterated():
    c = compile_model(m.rebinding_the_list)
    (copy,) = [r for r in c.block("entry") if r[0] == "MV_TMP"]
    assert c.block("while1")[0] == ("LEN", copy[2], c.block("while1")[0][2])
    assert c.block("while1_body")[0][:3] == ("LIST_GET_S", copy[2], c.block("while1")[1][1])


def test_a_list_loop_else_is_the_last_block_of_the_lowering():
    assert c_labels(m.list_loop_with_else)[-3:] == ["while1_continue", "else1", "after_while1"]


def test_a_module_that_rebinds_range_loops_over_its_own_function():
    from . import models_rebound

    c = compile_model(models_rebound.loops_over_own_range)
    assert "range$Int" in c.program.compiled_functions()
    (call,) = [i for i in c.records() if i["op"] == "CALL"]
    assert c.block("while1")[0] == ("LEN", call["result_temps"][0], c.block("while1")[0][2])
