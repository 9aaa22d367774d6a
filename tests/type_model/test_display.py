import pytest

from kestrix.interpreter import error_helpers as eh
from kestrix.interpreter import type_utils as tu

from .records import nd, rec

CASES = [
    (rec("Int"), "Int"),
    (rec("Bool", level=1), "list[Bool]"),
    (rec("Float", level=2, is_const=True), "const list[list[Float]]"),
    (rec("Object", "Pt", none=True), "Object(Pt?)"),
    (rec("Object", "Pt", 1, True), "list[Object(Pt?)]"),
    (nd("float64", 2), "Object(KX!NDArray[float64, rank=2])"),
    (nd("float64"), "Object(KX!NDArray[float64])"),
    (nd("float64", 1), "Object(KX!NDArray[float64, rank=1])"),
    (nd("int64", 1, is_const=True), "const Object(KX!NDArray[int64, rank=1])"),
    (rec("Object", "KX!NDArray"), "Object(KX!NDArray)"),
    (rec("Object", "KX!NDArray", ndarray_rank=3), "Object(KX!NDArray[rank=3])"),
    (rec("Object", "KX!NoneType"), "Object(KX!NoneType)"),
    (rec("Object", "KX!EmptyList", 1), "list[Object(KX!EmptyList)]"),
    (rec("Object", "KX!Generator"), "Object(KX!Generator)"),
    (rec("Enum", "StateCategory", 1), "list[Enum(StateCategory)]"),
    (rec("Enum", "E", none=True), "Enum(E)"),
    (rec("Enum"), "Enum"),
    (rec("Union", eo_union_members=[rec("Int")]), "Union"),
    (rec("Int", none=True), "Int"),
    (rec("Object"), "Object()"),
    (rec("Object", none=True), "Object(?)"),
    (rec("Int", level=1, is_const=False), "list[Int]"),
    (rec("Int", level=1, is_const=True), "const list[Int]"),
    (rec("Object", "Pt", 3, True, is_const=True, storage_class="local"), "const list[list[list[Object(Pt?)]]]"),
    (rec("Str", level=1), "list[Str]"),
    ({"eo_runtime_type": "Int"}, "Int"),
]


@pytest.mark.parametrize("t,text", CASES)
def test_display_form(t, text):
    assert tu.format_type_info(t) == text
    assert eh.format_type_info(t) == text
    assert eh.format_field_type(t) == text


def test_field_type_compare_key_plays_no_part():
    assert eh.format_field_type(rec("Object", "Pt", compare=False)) == "Object(Pt)"


def test_display_requires_the_category():
    with pytest.raises(KeyError):
        tu.format_type_info({"instance_type": "Pt"})
