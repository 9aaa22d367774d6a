"""Arithmetic, list concatenation and repetition, and unary operators."""

import pytest

from . import models as m
from .harness import compile_error, compile_model


def test_no_folding_int_add():
    c = compile_model(m.add_consts)
    assert c.body() == [("LOAD_CONST", 1, 0), ("LOAD_CONST", 2, 1), ("ADD", 0, 1, 2)]
    assert c.type(2) == "Int"


@pytest.mark.parametrize(
    "func, op",
    [(m.bool_plus_int, "ADD"), (m.int_plus_bool, "ADD"), (m.bool_times_bool, "MULT")],
)
def test_bool_arithmetic_is_int_without_cast(func, op):
    c = compile_model(func)
    assert "CAST" not in c.ops()
    (instr,) = [i for i in c.body() if i[0] == op]
    assert c.type(instr[-1]) == "Int"


def test_division_converts_both_operands():
    c = compile_model(m.int_div)
    # n (temp 0) is cast, the literal 2 is retyped in place to a float constant.
    assert c.body() == [("LOAD_CONST", 2.0, 1), ("CAST", 0, 2), ("DIV", 2, 1, 3)]
    assert [c.type(t) for t in (1, 2, 3)] == ["Float", "Float", "Float"]


@pytest.mark.parametrize(
    "func, expected, result_type",
    [
        (m.floor_div_ints, [("LOAD_CONST", 7, 0), ("LOAD_CONST", 2, 1), ("FLOOR_DIV", 0, 1, 2)], "Int"),
        (m.floor_div_float, [("LOAD_CONST", 7.0, 0), ("LOAD_CONST", 2.0, 1), ("FLOOR_DIV", 0, 1, 2)], "Float"),
        (m.mod_floats, [("MOD", 0, 1, 2)], "Float"),
        (m.int_plus_float, [("CAST", 0, 2), ("ADD", 2, 1, 3)], "Float"),
        (m.float_times_bool, [("CAST", 1, 2), ("MULT", 0, 2, 3)], "Float"),
        (m.pow_ints, [("LOAD_CONST", 2, 1), ("POW", 0, 1, 2)], "Int"),
        (m.pow_doubly_negated_literal, [("LOAD_CONST", 2, 1), ("LOAD_CONST", 0, 2), ("SUB", 2, 1, 3),
                                        ("LOAD_CONST", 0, 4), ("SUB", 4, 3, 5), ("POW", 0, 5, 6)], "Int"),
        (m.pow_float_exponent, [("LOAD_CONST", 1.5, 1), ("LOAD_CONST", -1.0, 2), ("MULT", 2, 1, 3),
                                ("CAST", 0, 4), ("POW", 4, 3, 5)], "Float"),
    ],
)
def test_float_widening(func, expected, result_type):
    c = compile_model(func)
    assert c.body() == expected
    assert c.type(expected[-1][-1]) == result_type


def test_negative_exponent_with_float_base_compiles():
    c = compile_model(m.pow_float_negative)
    assert c.body() == [("LOAD_CONST", 2.0, 0), ("LOAD_CONST", 1, 1), ("LOAD_CONST", 0, 2), ("SUB", 2, 1, 3),
                        ("CAST", 3, 4), ("POW", 0, 4, 5)]
    assert c.type(5) == "Float"


def test_concat():
    c = compile_model(m.concat)
    assert c.body() == [("LIST_CONCAT", 0, 1, 2)]
    assert c.type(2) == "list[Int]" and c.storage(2) == "ssa"


@pytest.mark.parametrize("func", [m.concat_const])
def test_concat_of_const_scalar_list_is_not_const(func):
    c = compile_model(func)
    assert c.body() == [("LIST_CONCAT", 0, 1, 2)]
    assert c.type(2) == "list[Int]"


def test_concat_fits_right_literal_to_left_element_type():
    c = compile_model(m.concat_float_literal)
    assert c.body() == [("LOAD_CONST", 1.0, 1), ("LOAD_CONST", 2.0, 2), ("NEW_LIST", [1, 2], 3),
                        ("LIST_CONCAT", 0, 3, 4)]
    assert c.type(3) == "list[Float]" and c.type(4) == "list[Float]"


def test_concat_nested():
    c = compile_model(m.concat_nested)
    assert c.ops().count("LIST_CONCAT") == 1
    (concat,) = [i for i in c.body() if i[0] == "LIST_CONCAT"]
    assert c.type(concat[-1]) == "list[list[Int]]"


@pytest.mark.parametrize(
    "func, op, result_type",
    [
        (m.concat_const_nested, "LIST_CONCAT", "const list[list[Int]]"),
        (m.repeat_const_nested, "LIST_REPEAT", "const list[list[Int]]"),
        (m.concat_const_arrays, "LIST_CONCAT", "const list[Object(KX!NDArray[float64, rank=1])]"),
        (m.repeat_const_scalars, "LIST_REPEAT", "list[Int]"),
    ],
)
def test_lists_sharing_const_elements_stay_const(func, op, result_type):
    c = compile_model(func)
    (instr,) = [i for i in c.body() if i[0] == op]
    assert c.type(instr[-1]) == result_type


@pytest.mark.parametrize("func", [m.repeat_right, m.repeat_left])
def test_repeat_either_order(func):
    c = compile_model(func)
    assert c.body() == [("LOAD_CONST", 3, 1), ("LIST_REPEAT", 0, 1, 2)]
    assert c.type(2) == "list[Int]"


def test_repeat_by_bool_count_uses_it_directly():
    c = compile_model(m.repeat_bool)
    assert c.body() == [("LIST_REPEAT", 0, 1, 2)]


def test_repeat_nested():
    c = compile_model(m.repeat_nested)
    repeats = [i for i in c.body() if i[0] == "LIST_REPEAT"]
    assert len(repeats) == 2
    assert c.type(repeats[0][-1]) == "list[Int]"
    assert c.type(repeats[1][-1]) == "list[list[Int]]"


# ---- unary -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "func, expected, result_type",
    [
        (m.neg_int, [("LOAD_CONST", 0, 1), ("SUB", 1, 0, 2)], "Int"),
        (m.neg_bool, [("LOAD_CONST", 0, 1), ("SUB", 1, 0, 2)], "Int"),
        (m.neg_float, [("LOAD_CONST", -1.0, 1), ("MULT", 1, 0, 2)], "Float"),
        (m.neg_literal, [("LOAD_CONST", 1, 0), ("LOAD_CONST", 0, 1), ("SUB", 1, 0, 2)], "Int"),
        (m.plus_bool, [("CAST", 0, 1)], "Int"),
        (m.not_int, [("NOT", 0, 1)], "Bool"),
        (m.not_float, [("CAST", 0, 1), ("NOT", 1, 2)], "Bool"),
        (m.not_object, [("CAST", 0, 1), ("NOT", 1, 2)], "Bool"),
        (m.not_list, [("CAST", 0, 1), ("NOT", 1, 2)], "Bool"),
    ],
)
def test_unary(func, expected, result_type):
    c = compile_model(func)
    assert c.body() == expected
    result = expected[-1][-1]
    assert c.type(result) == result_type and c.storage(result) == "ssa"


def test_negation_constant_is_typed_like_the_result():
    c = compile_model(m.neg_bool)
    assert c.type(1) == "Int"


def test_unary_plus_returns_operand():
    c = compile_model(m.plus_int)
    assert c.body() == []
    assert c.returned() == [0]




def test_augmented_assignment_with_bool_operand_is_int():
    c = compile_model(m.aug_add_bool)
    assert c.body() == [("MOVE", 0, 2), ("ADD", 2, 1, 3), ("MOVE", 3, 2)]
    assert c.type(3) == "Int"


def test_bool_variable_augmented_by_int_is_refused_as_int():
    # CPython turns `flag += 1` into an int, which a Bool variable cannot hold.
    assert compile_error(m.aug_bool_plus_int).message == \
        "Type mismatch: cannot assign Int to variable 'f' (expected Bool)"


def test_augmented_negative_power_points_at_the_statement():
    err = compile_error(m.bad_aug_pow_negative)
    assert err.message.startswith("Cannot raise an Int to a negative integer literal power")
    assert err.text.splitlines()[0].startswith("In function 'bad_aug_pow_negative' (")
    assert ", line 3: " in err.text.splitlines()[0]


def test_error_layout_quotes_the_source():
    err = compile_error(m.bad_bitor)
    lines = err.text.splitlines()
    assert lines[0] == f"In function 'bad_bitor' ({m.__file__}), line 2: Unsupported binary operation: BitOr"
    assert lines[1:3] == ["  Line 1: def bad_bitor(a: int, b: int) -> int:", "  Line 2:     return a | b"]
