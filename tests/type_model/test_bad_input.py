"""Malformed records and arguments raise host errors, never crash or leak C++ text."""

import pytest

from kestrix.interpreter import error_helpers as eh
from kestrix.interpreter import ndarray_types as nt
from kestrix.interpreter import type_mangling as tm
from kestrix.interpreter import type_utils as tu

from .records import INT, rec

ONE_RECORD = [tu.format_type_info, tu.extract_type_info, tu.is_scalar_int, tu.is_scalar_object,
              tu._is_user_defined_object, eh.format_field_type]


@pytest.mark.parametrize("fn", ONE_RECORD)
def test_missing_category_is_key_error(fn):
    with pytest.raises(KeyError) as e:
        fn({"instance_type": "Pt", "list_level": 0})
    assert e.value.args == ("eo_runtime_type",)


BAD_RECORDS = [
    (None, TypeError),
    (5, TypeError),
    ({"eo_runtime_type": "Int", "list_level": "deep"}, TypeError),
    ({"eo_runtime_type": "Object", "instance_type": "KX!NDArray", "ndarray_dtype": "float64",
      "ndarray_rank": "two"}, ValueError),
    ({"eo_runtime_type": "Object", "instance_type": "\ud800"}, ValueError),
    ({"eo_runtime_type": "Int", "list_level": 2 ** 70}, ValueError),
]

RECORD_FUNCTIONS = [
    tu.format_type_info, tu.is_list, tu.is_scalar_int, tu.is_placeholder_list_type,
    lambda t: tu._types_match_exactly(t, INT), lambda t: eh.is_subtype(t, INT),
    lambda t: tu.find_common_type([t, INT]), lambda t: tu.sortable_list_category(t, None),
    lambda t: tu.is_temp_const(0, {0: t}, None),
]


@pytest.mark.parametrize("record,error", BAD_RECORDS)
@pytest.mark.parametrize("fn", RECORD_FUNCTIONS)
def test_malformed_records_raise_host_errors(fn, record, error):
    with pytest.raises(error):
        fn(record)


# The token and the array subscript read only some keys; garbage elsewhere is
# never looked at, garbage in what they read is the host's error.
@pytest.mark.parametrize("fn,record,error", [
    (tm.type_token, None, TypeError),
    (tm.type_token, 5, TypeError),
    (tm.type_token, {"eo_runtime_type": "Int", "list_level": "deep"}, ValueError),
    (tm.type_token, {"eo_runtime_type": "Object", "instance_type": "\ud800"}, ValueError),
    (tm.type_token, {"eo_runtime_type": "Int", "list_level": 2 ** 70}, ValueError),
    (lambda t: nt.ndarray_index_result_type(t, 1), None, TypeError),
    (lambda t: nt.ndarray_index_result_type(t, 1), 5, TypeError),
    (lambda t: nt.ndarray_index_result_type(t, 1),
     {"eo_runtime_type": "Object", "instance_type": "KX!NDArray", "ndarray_dtype": "float64",
      "ndarray_rank": "two"}, ValueError),
    (lambda t: nt.ndarray_index_result_type(t, 1), {"ndarray_dtype": "float64", "ndarray_rank": 2 ** 70},
     ValueError),
])
def test_malformed_keys_that_are_read_raise_host_errors(fn, record, error):
    with pytest.raises(error):
        fn(record)


@pytest.mark.parametrize("fn,record,expected", [
    (tu._ndarray_rank, {"eo_runtime_type": "Int", "ndarray_rank": "x"}, 0),
    (lambda t: tu._types_match_exactly(t, INT), {"eo_runtime_type": "Int", "ndarray_rank": "x"}, True),
    (tu.format_type_info, {"eo_runtime_type": "Union", "eo_union_members": 5}, "Union"),
    (lambda t: eh.is_subtype(t, {"eo_runtime_type": "Union"}),
     {"eo_runtime_type": "Union", "eo_union_members": [{"bad": 1}], "compare": None, "storage_class": 7}, True),
    (lambda t: tu.find_common_type([t, t]), {"eo_runtime_type": "Int", "storage_class": "nowhere"},
     {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}),
    (tu.format_type_info, {"eo_runtime_type": "Object", "instance_type": "Pt", "ndarray_rank": "x"}, "Object(Pt)"),
    (lambda t: nt.ndarray_index_result_type(t, 1),
     {"eo_runtime_type": "Object", "instance_type": "Pt", "list_level": "deep", "ndarray_dtype": "int64",
      "ndarray_rank": 1}, {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}),
])
def test_keys_the_rules_never_look_at_are_not_read(fn, record, expected):
    assert fn(record) == expected


@pytest.mark.parametrize("call", [
    lambda: tu.find_common_type(None),
    lambda: tu.find_common_type(5),
    lambda: tm.mangle("f", 3),
    lambda: tm.base_of(None),
    lambda: tu.copy_type_info_with_storage(5),
    lambda: tu.is_temp_const(0, 5, None),
    lambda: eh.format_error_with_context("f", 5, type("N", (), {"lineno": 1})(), "m"),
    lambda: eh.format_error_with_context("f", [5, 6], type("N", (), {"lineno": 1})(), "m"),
])
def test_wrong_argument_types_are_type_errors(call):
    with pytest.raises((TypeError, AttributeError)):
        call()


def test_exceptions_of_callbacks_pass_through():
    class Boom(Exception):
        pass

    class Flag:
        def __bool__(self):
            raise Boom("from the host")

    with pytest.raises(Boom):
        tu.format_type_info(rec("Object", "Pt", none=Flag()))

    class Reg:
        def order_info(self, name):
            raise Boom(name)

    with pytest.raises(Boom):
        tu.sortable_list_category(rec("Object", "Pt", 1), Reg())


def test_non_integer_line_number_keeps_the_header_only():
    node = type("N", (), {"lineno": "7"})()
    assert eh.format_error_with_context("f", ["a"], node, "m") == "In function 'f', line 7: m"


def test_a_record_that_holds_itself_is_refused_not_a_crash():
    # Records taken in strictly (here by the canonical form of signature types)
    # read union members recursively.
    from kestrix.interpreter.signature_extraction import canonical_type_info

    looped = {"eo_runtime_type": "Union", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
    looped["eo_union_members"] = [looped]
    with pytest.raises(ValueError, match="eo_union_members nested more than 32 levels deep"):
        canonical_type_info(looped)
    assert tu.format_type_info(looped) == "Union"
    assert tu.extract_type_info(looped) == {"eo_runtime_type": "Union", "instance_type": "", "list_level": 0,
                                            "eo_can_be_none": False}


@pytest.mark.parametrize("level", [2 ** 63 - 1, 10 ** 10])
def test_a_list_level_too_deep_to_display_is_a_memory_error(level):
    with pytest.raises(MemoryError, match=f"the display form of list level {level} is too long to build"):
        tu.format_type_info(rec("Int", level=level))
    with pytest.raises(MemoryError):
        tu.find_common_type([rec("Int", level=level), rec("Bool")])
    assert tm.type_token(rec("Int", level=level)) == f"l{level}_Int"
