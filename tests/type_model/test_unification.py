import pytest

from kestrix.interpreter import type_utils as tu

from .records import BOOL, EMPTY_MARKER, FLOAT, INT, NONE_MARKER, nd, rec

PT = rec("Object", "Pt")
PT_OPT = rec("Object", "Pt", none=True)
NESTED_EMPTY = rec("Object", "KX!EmptyList", 1)  # the type of [[]]


@pytest.mark.parametrize("types,result", [
    ([rec("Int", storage_class="local")], INT),
    ([rec("Int", level=1, is_const=True, storage_class="ssa")], rec("Int", level=1, is_const=True)),
    ([rec("Union", eo_union_members=[INT, FLOAT])], rec("Union")),
    ([rec("Object", "Pt", compare=True)], PT),
    ([BOOL, BOOL], BOOL),
    ([BOOL, INT], INT),
    ([INT, FLOAT, BOOL], FLOAT),
    ([rec("Int", storage_class="ssa"), rec("Int", is_const=True)], INT),
    ([PT, NONE_MARKER], PT_OPT),
    ([NONE_MARKER, PT], PT_OPT),
    ([PT_OPT, PT], PT_OPT),
    ([rec("Object", "Pt", is_const=True), PT], PT),
    ([rec("Enum", "A"), rec("Enum", "A", none=True)], rec("Enum", "A")),
    ([rec("Int", level=1), EMPTY_MARKER], rec("Int", level=1)),
    ([rec("Int", level=1, is_const=True), rec("Int", level=1)], rec("Int", level=1, is_const=True)),
    ([rec("Int", level=1), rec("Object", "KX!EmptyList", is_const=True)], rec("Int", level=1, is_const=True)),
    ([rec("Int", level=1), rec("Float", level=1)], rec("Float", level=1)),
    ([rec("Int", level=2), rec("Bool", level=2)], rec("Int", level=2)),
    ([rec("Object", "Pt", 1), rec("Object", "Pt", 1, True)], rec("Object", "Pt", 1, True)),
    ([rec("Object", "Pt", 1), rec("Object", "KX!NoneType", 1)], rec("Object", "Pt", 1, True)),
    ([nd("float64", 2, list_level=1), nd("float64", 2, list_level=1)], nd("float64", 2, list_level=1)),
    ([nd("float64", list_level=1), nd("float64", 1, list_level=1)], nd("float64", 1, list_level=1)),
    ([nd("float64", 2), nd("float64", 2)], nd("float64", 2)),
    ([nd("float64"), nd("float64", 1)], nd("float64", 1)),
])
def test_common_type(types, result):
    out = tu.find_common_type(types)
    assert out == result and list(out) == list(result)


def test_arguments_are_not_modified():
    ops = [rec("Int", level=1, is_const=True, storage_class="local"), EMPTY_MARKER]
    before = [dict(o) for o in ops]
    tu.find_common_type(ops)
    assert ops == before


# Arrays keep their constness: a const array met with another array gives a
# const array, so no writable alias of const data comes out of the merge.
@pytest.mark.parametrize("types,result", [
    ([nd("float64", 2, is_const=True), nd("float64", 2, is_const=True)], nd("float64", 2, is_const=True)),
    ([nd("float64", 2, is_const=True), nd("float64", 2)], nd("float64", 2, is_const=True)),
    ([nd("int64"), nd("int64", is_const=True)], nd("int64", 1, is_const=True)),
    ([nd("float64", 2), nd("float64", 2, is_const=False)], nd("float64", 2)),
])
def test_const_arrays_stay_const(types, result):
    out = tu.find_common_type(types)
    assert out == result and list(out) == list(result)


# A list of empty lists contributes empty lists as its elements; only the
# level-0 [] literal fits any list.
@pytest.mark.parametrize("types,result", [
    ([NESTED_EMPTY, rec("Int", level=2)], rec("Int", level=2)),
    ([rec("Int", level=2), NESTED_EMPTY], rec("Int", level=2)),
    ([NESTED_EMPTY, NESTED_EMPTY], NESTED_EMPTY),
    ([NESTED_EMPTY, EMPTY_MARKER], NESTED_EMPTY),
    ([rec("Object", "KX!EmptyList", 2), rec("Float", level=3)], rec("Float", level=3)),
    ([NESTED_EMPTY, rec("Int", level=2, is_const=True)], rec("Int", level=2, is_const=True)),
])
def test_list_of_empty_lists(types, result):
    assert tu.find_common_type(types) == result


def test_list_of_empty_lists_refused_beside_a_flat_list():
    with pytest.raises(ValueError) as e:
        tu.find_common_type([NESTED_EMPTY, rec("Int", level=1)], "List literal elements")
    assert str(e.value) == ("List literal elements (list elements) have incompatible types: cannot mix numeric "
                            "and list types: Object(KX!EmptyList) and Int")


@pytest.mark.parametrize("types,context,msg", [
    ([NONE_MARKER], None,
     "values have incompatible types: cannot infer object type from only None: Object(KX!NoneType)"),
    ([NONE_MARKER, NONE_MARKER], "values",
     "values have incompatible types: cannot infer object type from only None: Object(KX!NoneType) and "
     "Object(KX!NoneType)"),
    ([EMPTY_MARKER], "values",
     "values have incompatible types: cannot infer list element type from only empty list: Object(KX!EmptyList)"),
    ([EMPTY_MARKER, rec("Object", "KX!EmptyList", is_const=True)], "values",
     "values have incompatible types: cannot infer list element type from only empty list: Object(KX!EmptyList) "
     "and const Object(KX!EmptyList)"),
    ([INT, NONE_MARKER], "Conditional expression branches",
     "Conditional expression branches have incompatible types: cannot mix numeric and object types: Int and "
     "Object(KX!NoneType)"),
    ([INT, PT, INT], "values",
     "values have incompatible types: cannot mix numeric and object types: Int, Object(Pt), and Int"),
    ([INT, rec("Enum", "E"), PT, rec("Int", level=1)], "values",
     "values have incompatible types: cannot mix numeric, enum, object and list types: Int, Enum(E), "
     "Object(Pt), and list[Int]"),
    ([rec("Int", level=1), rec("Enum", "E")], "values",
     "values have incompatible types: cannot mix enum and list types: list[Int] and Enum(E)"),
    ([rec("Enum", "A"), rec("Enum", "B")], "values",
     "values have incompatible types: different enum classes: Enum(A) and Enum(B)"),
    ([PT, rec("Object", "Q")], "values",
     "values have incompatible types: different object classes: Object(Pt) and Object(Q)"),
    ([nd("float64", 2), nd("float64", 1)], "values",
     "values have incompatible types: different object classes: Object(KX!NDArray[float64, rank=2]) and "
     "Object(KX!NDArray[float64, rank=1])"),
    ([rec("Int", level=1), rec("Object", "Pt", 1)], "List literal elements",
     "List literal elements (list elements) have incompatible types: cannot mix numeric and object types: Int "
     "and Object(Pt)"),
    ([rec("Int", level=2), rec("Object", "Pt", 2)], "xs",
     "xs (list elements) (list elements) have incompatible types: cannot mix numeric and object types: Int and "
     "Object(Pt)"),
    ([rec("Union"), INT], "values", "Unknown eo_runtime_type: Union"),
    ([INT, rec("Str")], "values", "Unknown eo_runtime_type: Str"),
    ([rec("Union"), {"instance_type": "Pt"}], "values", "Unknown eo_runtime_type: Union"),
    ([rec("Union"), rec("Str")], "values", "Unknown eo_runtime_type: Union"),
    ([], "values", "find_common_type requires at least one type"),
])
def test_refusals(types, context, msg):
    with pytest.raises(ValueError) as e:
        tu.find_common_type(types, context)
    assert str(e.value) == msg


@pytest.mark.parametrize("t", [rec("Object", "KX!Generator"), rec("Object", "KX!KXNativeGenerator"),
                               nd("float64", 2)])
def test_none_beside_a_builtin_object_is_the_noneability_refusal(t, node):
    with pytest.raises(ValueError) as e:
        tu.find_common_type([t, NONE_MARKER], "values", node(1), "f", ["x = 1"])
    assert str(e.value).startswith(f"eo_can_be_none=True is only valid for user Object classes; got "
                                   f"Object/{t['instance_type']}.")


def test_placed_refusals(node):
    lines = ["def f(c: bool):\n", "    return 1 if c else None\n"]
    with pytest.raises(ValueError) as e:
        tu.find_common_type([INT, NONE_MARKER], "Conditional expression branches", node(2), None, lines, "m.py")
    assert str(e.value).startswith("Conditional expression branches have incompatible")
    with pytest.raises(ValueError) as e:
        tu.find_common_type([INT, NONE_MARKER], "Conditional expression branches", node(2), "f", lines, "m.py")
    assert str(e.value) == (
        "In function 'f' (m.py), line 2: Conditional expression branches have incompatible types: cannot mix "
        "numeric and object types: Int and Object(KX!NoneType)\n"
        "  Line 1: def f(c: bool):\n  Line 2:     return 1 if c else None")
    with pytest.raises(ValueError) as e:
        tu.find_common_type([rec("Int", level=1), rec("Object", "Pt", 1)], "xs", node(2), "f", lines)
    assert str(e.value).startswith("In function 'f', line 2: xs (list elements) have incompatible types")


def test_keywords_and_missing_category():
    assert tu.find_common_type(types=[INT, BOOL], context_name="x") == INT
    with pytest.raises(KeyError):
        tu.find_common_type([INT, {"instance_type": "Pt"}])


def test_any_nesting_depth_unifies_without_exhausting_the_stack():
    depth = 200_000
    assert tu.find_common_type([rec("Int", level=depth, is_const=True), rec("Float", level=depth)]) == rec(
        "Float", level=depth, is_const=True)
    with pytest.raises(ValueError) as e:
        tu.find_common_type([rec("Int", level=depth), rec("Object", "Pt", depth)], "Deep")
    assert str(e.value) == ("Deep" + " (list elements)" * depth +
                            " have incompatible types: cannot mix numeric and object types: Int and Object(Pt)")
