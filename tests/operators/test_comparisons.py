"""Comparisons: equality, identity, ordering and list membership."""

import pytest

from . import models as m
from .harness import compile_error, compile_model


@pytest.mark.parametrize(
    "func, expected",
    [
        (m.lt_int_float, [("CAST", 0, 2), ("LT", 2, 1, 3)]),
        (m.eq_float_const, [("LOAD_CONST", 1.0, 1), ("EQ", 0, 1, 2)]),
        (m.eq_bool_int, [("LOAD_CONST", 1, 1), ("EQ", 0, 1, 2)]),
        (m.gt_float_bool, [("CAST", 1, 2), ("GT", 0, 2, 3)]),
        (m.lt_one_two, [("LOAD_CONST", 1, 0), ("LOAD_CONST", 2, 1), ("LT", 0, 1, 2)]),
        (m.eq_enums, [("EQ", 0, 1, 2)]),
        (m.eq_lists, [("EQ", 0, 1, 2)]),
        (m.ne_objects_two_classes, [("NE", 0, 1, 2)]),
        (m.eq_object_none, [("LOAD_NONE_REF", 1), ("EQ", 0, 1, 2)]),
        (m.is_none_literal, [("LOAD_NONE_REF", 0), ("LOAD_NONE_REF", 1), ("IS", 0, 1, 2)]),
        (m.is_none_object, [("LOAD_NONE_REF", 1), ("IS", 0, 1, 2)]),
        (m.is_not_none_object, [("LOAD_NONE_REF", 1), ("ISNOT", 0, 1, 2)]),
        (m.is_none_object_list, [("LOAD_NONE_REF", 1), ("IS", 0, 1, 2)]),
        (m.is_enums, [("IS", 0, 1, 2)]),
        (m.is_arrays, [("IS", 0, 1, 2)]),
        (m.order_mixed, [("LE", 2, 3, 4)]),
        (m.order_points, [("LT", 0, 1, 2)]),
        (m.order_int_lists, [("LT", 0, 1, 2)]),
        (m.order_const_list, [("GE", 0, 1, 2)]),
        (m.order_point_lists, [("LT", 0, 1, 2)]),
        (m.is_objects_two_classes, [("IS", 0, 1, 2)]),
        (m.is_none_left_optional, [("LOAD_NONE_REF", 1), ("IS", 1, 0, 2)]),
        (m.is_int_lists, [("IS", 0, 1, 2)]),
        (m.eq_int_and_float_lists, [("EQ", 0, 1, 2)]),
        (m.ne_int_and_bool_lists, [("NE", 0, 1, 2)]),
        (m.is_not_enum_member, [("LOAD_CONST", 2, 1), ("ISNOT", 0, 1, 2)]),
        (m.order_bool_and_int_literal_lists, [("LOAD_CONST", True, 0), ("NEW_LIST", [0], 1), ("LOAD_CONST", 2, 2),
                                              ("NEW_LIST", [2], 3), ("LT", 1, 3, 4)]),
    ],
)
def test_comparison_instructions(func, expected):
    c = compile_model(func)
    assert c.body() == expected
    result = expected[-1][-1]
    assert c.type(result) == "Bool"


def test_comparison_result_is_allocated_after_the_cast():
    c = compile_model(m.lt_int_float)
    assert c.type(2) == "Float"


@pytest.mark.parametrize(
    "func, expected",
    [
        (m.in_literal, [("LOAD_CONST", 1, 1), ("LOAD_CONST", 2, 2), ("LOAD_CONST", 3, 3), ("NEW_LIST", [1, 2, 3], 4),
                        ("LIST_CONTAINS", 0, 4, 5)]),
        (m.not_in_list, [("LIST_NOT_CONTAINS", 0, 1, 2)]),
        (m.in_float_list, [("CAST", 0, 2), ("LIST_CONTAINS", 2, 1, 3)]),
        (m.in_bool_value, [("LIST_CONTAINS", 0, 1, 2)]),
        (m.in_const_float, [("LOAD_CONST", 2.0, 1), ("LIST_CONTAINS", 1, 0, 2)]),
        (m.in_const_list, [("LIST_CONTAINS", 0, 1, 2)]),
        (m.not_in_enum_list, [("LIST_NOT_CONTAINS", 0, 1, 2)]),
    ],
)
def test_membership(func, expected):
    c = compile_model(func)
    assert c.body() == expected
    assert c.type(expected[-1][-1]) == "Bool"
