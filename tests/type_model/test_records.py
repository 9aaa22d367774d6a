import copy

import pytest

from kestrix.interpreter import type_utils as tu
from kestrix.interpreter.types import TempInfo, TypeInfo

from .records import BOOL, INT, nd, rec


def test_public_names_in_documented_order():
    assert tu.__all__ == [
        "TypeInfo", "TempInfo", "extract_type_info", "copy_type_info_with_storage", "BOOL_TYPE_INFO",
        "make_type_info", "is_scalar_int", "is_scalar_bool", "is_scalar_int_or_bool", "is_scalar_float",
        "is_scalar_object", "is_scalar_numeric", "is_list", "is_temp_const", "find_common_type",
        "format_type_info", "object_certainly_not_none", "_types_match_exactly", "_is_user_defined_object",
        "is_builtin_object", "is_empty_list_signalling_value", "is_none_signalling_value",
        "is_placeholder_list_type", "raise_placeholder_list_type_error"]
    for name in tu.__all__ + ["types_match_ignoring_const", "is_scalar_enum", "sortable_list_category",
                              "_unwrap_optional", "NoneType", "_ndarray_dtype", "_ndarray_rank",
                              "_object_identity_key"]:
        assert hasattr(tu, name), name
    assert tu.TypeInfo is TypeInfo and tu.TempInfo is TempInfo
    assert tu.NoneType is type(None)


def test_bool_type_info_is_one_shared_four_key_record():
    assert tu.BOOL_TYPE_INFO == BOOL
    assert list(tu.BOOL_TYPE_INFO) == list(BOOL)
    assert tu.BOOL_TYPE_INFO is tu.BOOL_TYPE_INFO


def test_make_type_info_builds_keys_in_order():
    t = tu.make_type_info("Int")
    assert t == INT and list(t) == list(INT)
    assert {k: v for k, v in t.items() if k != "eo_runtime_type"} == {
        k: v for k, v in tu.BOOL_TYPE_INFO.items() if k != "eo_runtime_type"}
    a = tu.make_type_info("Object", "KX!NDArray", 0, False, "float64", 2)
    assert list(a) == ["eo_runtime_type", "instance_type", "list_level", "eo_can_be_none",
                       "ndarray_dtype", "ndarray_rank"]
    assert "ndarray_rank" not in tu.make_type_info("Object", "KX!NDArray", ndarray_dtype="float64")
    assert tu.make_type_info("Object", "KX!NDArray", ndarray_dtype="float64", ndarray_rank=0)["ndarray_rank"] == 0


def test_make_type_info_stores_values_as_passed():
    t = tu.make_type_info("Weird", 7, "x", 0)
    assert t == {"eo_runtime_type": "Weird", "instance_type": 7, "list_level": "x", "eo_can_be_none": 0}


@pytest.mark.parametrize("runtime,instance,level", [("Object", "Pt", 0), ("Object", "Pt", 2), ("Object", "", 0)])
def test_noneable_user_objects_are_accepted(runtime, instance, level):
    assert tu.make_type_info(runtime, instance, level, True)["eo_can_be_none"] is True


@pytest.mark.parametrize("runtime,instance,named", [
    ("Enum", "StateCategory", "Enum/StateCategory"),
    ("Object", "KX!Generator", "Object/KX!Generator"),
    ("Object", "KX!NoneType", "Object/KX!NoneType"),
    ("Int", "", "Int/<primitive>"),
])
def test_noneable_rule_refuses_everything_but_user_classes(runtime, instance, named):
    with pytest.raises(ValueError) as e:
        tu.make_type_info(runtime, instance, 0, True)
    assert str(e.value) == (
        f"eo_can_be_none=True is only valid for user Object classes; got {named}. Primitives, enums, and "
        "reserved KX! built-ins (generators, ndarrays, signalling types) are never noneable.")


def test_copy_with_storage_keeps_every_key_and_never_changes_input():
    field = rec("Object", "Pt", 1, True, compare=False, extra_key=1)
    before = copy.deepcopy(field)
    t = tu.copy_type_info_with_storage(field)
    assert t == {**field, "storage_class": "ssa"} and list(t)[-1] == "storage_class"
    assert field == before
    local = tu.copy_type_info_with_storage(t, "local")
    assert local["storage_class"] == "local" and t["storage_class"] == "ssa"
    assert tu.copy_type_info_with_storage(local, None) == field
    assert tu.copy_type_info_with_storage(INT, None) == INT
    assert tu.copy_type_info_with_storage(INT, None) is not INT


def test_copy_is_shallow():
    members = [INT, BOOL]
    u = rec("Union", eo_union_members=members)
    assert tu.copy_type_info_with_storage(u)["eo_union_members"] is members


@pytest.mark.parametrize("given,expected", [
    (rec("Object", "Pt", 1, storage_class="local", is_const=False), rec("Object", "Pt", 1)),
    (rec("Int", compare=True), INT),
    (rec("Union", eo_union_members=[INT]), rec("Union")),
    ({"eo_runtime_type": "Int"}, INT),
    (rec("Int", 2, is_const=True, storage_class="ssa"), rec("Int", 2, is_const=True)),
    (nd("int64", 3, storage_class="ssa", is_const=True), nd("int64", 3, is_const=True)),
])
def test_extract_type_info(given, expected):
    out = tu.extract_type_info(given)
    assert out == expected and list(out) == list(expected)


@pytest.mark.parametrize("t,dtype,rank,key", [
    (nd("float64"), "float64", 1, ("KX!NDArray", "float64", 1)),
    (nd("float64", 2), "float64", 2, ("KX!NDArray", "float64", 2)),
    (rec("Object", "Pt"), "", 0, ("Pt", "", 0)),
    (rec("Int", ndarray_dtype="float64", ndarray_rank=3), "", 0, ("", "", 0)),
    ({"eo_runtime_type": "Object", "instance_type": "KX!NDArray"}, "", 1, ("KX!NDArray", "", 1)),
])
def test_normalised_ndarray_views(t, dtype, rank, key):
    assert tu._ndarray_dtype(t) == dtype
    assert tu._ndarray_rank(t) == rank
    assert tu._object_identity_key(t) == key
