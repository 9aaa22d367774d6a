import pytest

from kestrix.interpreter import type_mangling as tm

from .records import nd, rec


def test_public_names():
    assert tm.__all__ == ["type_token", "mangle", "base_of"]


@pytest.mark.parametrize("t,token", [
    (rec("Int"), "Int"),
    (rec("Bool"), "Bool"),
    (rec("Int", level=1), "l1_Int"),
    (rec("Float", level=2), "l2_Float"),
    (rec("Int", level=1, is_const=True), "c_l1_Int"),
    (rec("Object", "Pt"), "Pt"),
    (rec("Object", "Pt", none=True), "o_Pt"),
    (rec("Object", "Pt", 1, True), "o_l1_Pt"),
    (rec("Object", "Pt", 1, True, is_const=True), "o_c_l1_Pt"),
    (rec("Enum", "StateCategory"), "StateCategory"),
    (nd("float64", 1), "nd_float64_r1"),
    (nd("float64"), "nd_float64_r1"),
    (nd("bool_", 2), "nd_bool__r2"),
    (nd("float32", 2, is_const=True), "c_nd_float32_r2"),
    (nd("float64", 1, list_level=1), "l1_nd_float64_r1"),
    (rec("Object", "KX!Generator"), "KX_Generator"),
    (rec("Object", "KX!KXNativeGenerator"), "KX_KXNativeGenerator"),
    ({}, "_"),
    ({"eo_runtime_type": "Int", "list_level": None}, "Int"),
    ({"eo_runtime_type": "Int", "list_level": 0}, "Int"),
    ({"eo_runtime_type": "Int"}, "Int"),
    (rec("Object", "Pünkt"), "P_nkt"),
    (rec("Object", "Größe"), "Gr__e"),
    (rec("Object", "日本"), "__"),
    (rec("Object", "a😀b"), "a_b"),
    (rec("Object", "a.b-c"), "a_b_c"),
])
def test_type_token(t, token):
    assert tm.type_token(t) == token


def test_mangle_and_base_of():
    assert tm.mangle("f", []) == "f"
    assert tm.mangle("f", None) == "f"
    name = tm.mangle("f", [rec("Int"), rec("Float", level=1)])
    assert name == "f$Int$l1_Float"
    assert tm.base_of(name) == "f" and tm.base_of("f") == "f"
    assert tm.mangle("Class.method", [rec("Int")]) == "Class.method$Int"
    assert tm.mangle("Chïld.__init__@Base", [rec("Object", "Pünkt")]) == "Chïld.__init__@Base$P_nkt"
    assert tm.base_of("Child.__init__@Base$Int") == "Child.__init__@Base"
    assert tm.base_of("f$Int$l1_Float") == "f"
    assert tm.base_of("") == ""


def test_union_members_give_one_variant_each():
    members = [rec("Int", level=1), rec("Float", level=1), nd("float64", 1)]
    assert [tm.mangle("f", [m]) for m in members] == ["f$l1_Int", "f$l1_Float", "f$nd_float64_r1"]


@pytest.mark.parametrize("level,error", [("deep", ValueError), ([2], TypeError), (2.5j, TypeError)])
def test_level_that_is_not_a_number_is_the_hosts_conversion_error(level, error):
    with pytest.raises(error):
        tm.type_token({"eo_runtime_type": "Int", "list_level": level})


@pytest.mark.parametrize("level,token", [
    ("2", "l2_Int"), (2.0, "l2_Int"), (True, "l1_Int"), (None, "Int"), ("", "Int"), (0, "Int"), ([], "Int"),
])
def test_level_is_the_integer_value_and_false_values_count_as_zero(level, token):
    assert tm.type_token({"eo_runtime_type": "Int", "list_level": level}) == token


@pytest.mark.parametrize("record,token", [
    # Array facts are shown as their text, and read on arrays only.
    (nd("float64", "two"), "nd_float64_rtwo"),
    (rec("Int", ndarray_dtype=5, ndarray_rank="x"), "Int"),
    (rec("Union", eo_union_members=5), "Union"),
])
def test_token_reads_only_what_it_shows(record, token):
    assert tm.type_token(record) == token


@pytest.mark.parametrize("name", ["Pünkt", "a.b-c", "日本", "KX!Generator", "x y"])
def test_token_matches_the_unsafe_class(name):
    assert tm.type_token(rec("Object", name)) == tm._UNSAFE.sub("_", name)
