"""Short-circuit and/or and conditional expressions lowered to merging blocks."""

import pytest

from . import models as m
from .harness import compile_error, compile_model

TRAP_LAST = "Unreachable: casting None to non-optional type in OR operation last operand"


def test_and_of_ints():
    c = compile_model(m.and_ints)
    assert c.blocks()[:4] == [
        ("entry", [("CAST", 0, 3), ("JUMP_IF_FALSE", 3, "AND1_A0")]),
        ("AND1_E1", [("MOVE", 1, 2), ("JUMP", "AND1_J")]),
        ("AND1_A0", [("MOVE", 0, 2), ("JUMP", "AND1_J")]),
        ("AND1_J", c.blocks()[3][1]),
    ]
    assert (c.type(2), c.storage(2)) == ("Int", "local")
    assert (c.type(3), c.storage(3)) == ("Bool", "ssa")
    assert c.returned() == [2]


def test_or_of_three_bools():
    c = compile_model(m.or_bools)
    assert c.blocks()[:5] == [
        ("entry", [("JUMP_IF_TRUE", 0, "OR1_A0")]),
        ("OR1_E1", [("JUMP_IF_TRUE", 1, "OR1_A1")]),
        ("OR1_E2", [("MOVE", 2, 3), ("JUMP", "OR1_J")]),
        ("OR1_A0", [("MOVE", 0, 3), ("JUMP", "OR1_J")]),
        ("OR1_A1", [("MOVE", 1, 3), ("JUMP", "OR1_J")]),
    ]
    assert c.blocks()[5][0] == "OR1_J"
    assert (c.type(3), c.storage(3)) == ("Bool", "local")
    assert c.strings()[:3] == ["OR1_A0", "OR1_A1", "OR1_J"]
    assert not any(label.endswith(("_E0", "_A2")) for label in c.strings())


def test_or_with_none_last_operand_traps():
    c = compile_model(m.or_object_none)
    assert c.blocks()[:3] == [
        ("entry", [("CAST", 0, 2), ("JUMP_IF_TRUE", 2, "OR1_A0")]),
        ("OR1_E1", [("LOAD_NONE_REF", 3), ("TRAP", TRAP_LAST)]),
        ("OR1_A0", [("MOVE", 0, 1), ("JUMP", "OR1_J")]),
    ]
    assert (c.type(1), c.storage(1)) == ("Object(Point)", "local")


def test_counters_are_per_operator():
    c = compile_model(m.two_ands)
    labels = [label for label, _ in c.blocks()]
    assert labels[:4] == ["entry", "AND1_E1", "AND1_A0", "AND1_J"]
    assert "OR1_E1" in labels and "AND2_E1" in labels and "AND3_E1" in labels
    assert labels.index("OR1_J") < labels.index("AND2_E1")


def test_nested_and_takes_ids_outside_in():
    c = compile_model(m.nested_and)
    assert c.blocks()[:3] == [
        ("entry", [("JUMP_IF_FALSE", 0, "AND1_A0")]),
        ("AND1_E1", [("JUMP_IF_FALSE", 1, "AND2_A0")]),
        ("AND2_E1", [("MOVE", 2, 4), ("JUMP", "AND2_J")]),
    ]
    # The inner join block receives the outer last operand's move.
    assert c.block("AND2_J") == [("MOVE", 4, 3), ("JUMP", "AND1_J")]
    assert c.storage(3) == "local" and c.storage(4) == "local"


def test_and_inside_or():
    c = compile_model(m.and_or_mix)
    labels = [label for label, _ in c.blocks()]
    assert labels[:3] == ["entry", "AND1_E1", "AND1_A0"]
    # or takes its id and result temp first: temp 3 is the or's result, 4 the and's.
    assert c.block("AND1_J") == [("JUMP_IF_TRUE", 4, "OR1_A0")]
    assert c.block("OR1_A0") == [("MOVE", 4, 3), ("JUMP", "OR1_J")]


@pytest.mark.parametrize(
    "func, block, expected, result_type",
    [
        # operand 0's constant is retyped to Float in place; its Bool test stays.
        (m.and_int_float, "entry", [("LOAD_CONST", 1.0, 1), ("CAST", 1, 2), ("JUMP_IF_FALSE", 2, "AND1_A0")],
         "Float"),
        (m.and_var_float, "AND1_A0", [("CAST", 0, 4), ("MOVE", 4, 1), ("JUMP", "AND1_J")], "Float"),
        (m.or_flag_int, "OR1_A0", [("MOVE", 0, 2), ("JUMP", "OR1_J")], "Int"),
        (m.and_optional, "AND1_A0", [("MOVE", 0, 2), ("JUMP", "AND1_J")], "Object(Point?)"),
        (m.and_none_first, "AND1_A0", [("MOVE", 2, 1), ("JUMP", "AND1_J")], "Object(Point?)"),
        (m.or_none_first, "OR1_A0", [("TRAP", "Unreachable: casting None to non-optional type in OR operation "
                                               "operand 0")], "Object(Point)"),
        (m.or_optional_none, "OR1_E1", [("LOAD_NONE_REF", 3), ("MOVE", 3, 1), ("JUMP", "OR1_J")], "Object(Point?)"),
    ],
)
def test_logical_fitting(func, block, expected, result_type):
    c = compile_model(func)
    assert c.block(block) == expected
    result = next(i for i in c.body() if i[0] == "MOVE")[-1]
    assert c.type(result) == result_type and c.storage(result) == "local"


def test_none_operand_takes_noneable_class():
    c = compile_model(m.and_none_first)
    assert c.type(2) == "Object(Point?)"


def test_unification_error_keeps_its_cause():
    err = compile_error(m.bad_or_int_object)
    assert err.message.startswith("OR operation operands have incompatible types: ")
    assert isinstance(err.exception.__cause__, ValueError)


NEVER_NONEABLE = ("eo_can_be_none=True is only valid for user Object classes; got Object/KX!NDArray. Primitives, "
                  "enums, and reserved KX! built-ins (generators, ndarrays, signalling types) are never noneable.")


@pytest.mark.parametrize("func, wrapped", [(m.bad_and_none_array, True), (m.bad_ifexp_none_or_array, False)])
def test_none_against_an_array_is_refused_by_the_type_constructor(func, wrapped):
    err = compile_error(func)
    # a plain message, placed in the source by the statement's location note
    assert err.text == NEVER_NONEABLE
    assert err.exception.__notes__[0].startswith(f"In function '{func.__name__}' (")
    assert err.exception.__notes__[0].splitlines()[0].endswith(": error raised while compiling this statement")
    # and/or raise a new error of the same text; a conditional expression passes the error on
    assert (err.exception.__cause__ is not None) is wrapped


# ---- conditional expressions -----------------------------------------------------------


def test_ifexp_shape():
    c = compile_model(m.ifexp_ints)
    assert c.blocks()[:3] == [
        ("entry", [("JUMP_IF_FALSE", 2, "else1")]),
        ("if1", [("MOVE", 0, 3), ("JUMP", "after_if1")]),
        ("else1", [("MOVE", 1, 3), ("JUMP", "after_if1")]),
    ]
    assert c.blocks()[3][0] == "after_if1"
    assert (c.type(3), c.storage(3)) == ("Int", "local")


@pytest.mark.parametrize(
    "func, true_block, false_block, result_type",
    [
        (m.ifexp_const_float, [("LOAD_CONST", 1.0, 2), ("MOVE", 2, 1), ("JUMP", "after_if1")],
         [("LOAD_CONST", 2.5, 3), ("MOVE", 3, 1), ("JUMP", "after_if1")], "Float"),
        (m.ifexp_var_float, [("CAST", 0, 4), ("MOVE", 4, 2), ("JUMP", "after_if1")],
         [("LOAD_CONST", 1.5, 3), ("MOVE", 3, 2), ("JUMP", "after_if1")], "Float"),
        (m.ifexp_bool_const, [("LOAD_CONST", True, 2), ("MOVE", 2, 1), ("JUMP", "after_if1")],
         [("LOAD_CONST", 5, 3), ("MOVE", 3, 1), ("JUMP", "after_if1")], "Int"),
        (m.ifexp_bools, [("MOVE", 0, 3), ("JUMP", "after_if1")], [("MOVE", 1, 3), ("JUMP", "after_if1")], "Bool"),
        (m.ifexp_flag_int, [("MOVE", 0, 2), ("JUMP", "after_if1")],
         [("LOAD_CONST", 0, 3), ("MOVE", 3, 2), ("JUMP", "after_if1")], "Int"),
        (m.ifexp_none_object, [("LOAD_NONE_REF", 3), ("MOVE", 3, 2), ("JUMP", "after_if1")],
         [("MOVE", 0, 2), ("JUMP", "after_if1")], "Object(Point?)"),
        (m.ifexp_empty_list, [("LOAD_EMPTY_LIST", 3), ("MOVE", 3, 2), ("JUMP", "after_if1")],
         [("MOVE", 0, 2), ("JUMP", "after_if1")], "list[Int]"),
    ],
)
def test_ifexp_fits_each_branch(func, true_block, false_block, result_type):
    c = compile_model(func)
    assert c.block("if1") == true_block
    assert c.block("else1") == false_block
    result = true_block[-2][-1]
    assert (c.type(result), c.storage(result)) == (result_type, "local")


def test_ifexp_retypes_fresh_branch_values():
    c = compile_model(m.ifexp_none_object)
    assert c.type(3) == "Object(Point?)"
    c = compile_model(m.ifexp_list_literal)
    new_list = next(i for i in c.block("if1") if i[0] == "NEW_LIST")
    assert c.type(new_list[-1]) == "list[Float]"
    assert [i for i in c.block("if1") if i[0] == "LOAD_CONST"] == [("LOAD_CONST", 1.0, 3), ("LOAD_CONST", 2.0, 4)]


def test_ifexp_element_conversion_stays_on_its_branch():
    c = compile_model(m.ifexp_literal_element_cast)
    assert c.block("if1") == [("CAST", 0, 5), ("NEW_LIST", [5], 4), ("MOVE", 4, 3), ("JUMP", "after_if1")]
    assert c.type(4) == "list[Float]"


@pytest.mark.parametrize("func", [m.ifexp_const_lists, m.ifexp_literal_and_const])
def test_ifexp_keeps_constness(func):
    c = compile_model(func)
    result = c.block("if1")[-2][-1]
    assert c.type(result) == "const list[Int]"
    assert "CAST" not in c.ops()


def test_ifexp_float_condition_is_cast():
    c = compile_model(m.ifexp_float_condition)
    assert c.block("entry") == [("CAST", 0, 2), ("JUMP_IF_FALSE", 2, "else1")]


def test_ifexp_constant_condition_is_not_folded():
    c = compile_model(m.ifexp_constant_condition)
    assert c.block("entry") == [("LOAD_CONST", True, 3), ("JUMP_IF_FALSE", 3, "else1")]
    assert c.block("if1") == [("MOVE", 0, 2), ("JUMP", "after_if1")]
    assert c.block("else1") == [("MOVE", 1, 2), ("JUMP", "after_if1")]


def test_nested_ifexp():
    c = compile_model(m.ifexp_nested)
    labels = [label for label, _ in c.blocks()]
    assert labels[:6] == ["entry", "if1", "else1", "if2", "else2", "after_if2"]
    assert labels[6] == "after_if1"
    assert c.block("after_if2") == [("MOVE", 6, 5), ("JUMP", "after_if1")]
    assert c.storage(6) == "local"
