import pytest

from kestrix.interpreter import type_utils as tu

from .records import EMPTY_MARKER, NONE_MARKER, nd, rec

PREDICATES = ["is_list", "is_scalar_int", "is_scalar_bool", "is_scalar_int_or_bool", "is_scalar_float",
              "is_scalar_numeric", "is_scalar_enum", "is_scalar_object", "is_placeholder_list_type",
              "is_none_signalling_value", "is_empty_list_signalling_value", "is_builtin_object",
              "_is_user_defined_object", "object_certainly_not_none"]

# For each record, the predicates that hold; every other one is false.
TABLE = [
    (EMPTY_MARKER, {"is_scalar_object", "is_empty_list_signalling_value", "object_certainly_not_none"}),
    (NONE_MARKER, {"is_scalar_object", "is_none_signalling_value"}),
    (rec("Object", "KX!NoneType", 1), {"is_list", "is_placeholder_list_type"}),
    (rec("Object", "KX!EmptyList", 2), {"is_list", "is_placeholder_list_type"}),
    (rec("Object", "Pt", 3), {"is_list"}),
    (nd("float64", 2), {"is_scalar_object", "object_certainly_not_none"}),
    (rec("Object", "KX!Generator", 1), {"is_list", "is_builtin_object"}),
    (rec("Object", "KX!KXNativeGenerator"), {"is_scalar_object", "is_builtin_object",
                                             "object_certainly_not_none"}),
    (rec("Object", "Pt", none=True), {"is_scalar_object", "_is_user_defined_object"}),
    (rec("Object", "Pt"), {"is_scalar_object", "_is_user_defined_object", "object_certainly_not_none"}),
    (rec("Object", "Pt", 1), {"is_list"}),
    (rec("Object", ""), {"is_scalar_object", "object_certainly_not_none"}),
    (rec("Bool"), {"is_scalar_bool", "is_scalar_int_or_bool", "is_scalar_numeric"}),
    (rec("Int"), {"is_scalar_int", "is_scalar_int_or_bool", "is_scalar_numeric"}),
    (rec("Float"), {"is_scalar_float", "is_scalar_numeric"}),
    (rec("Enum", "E"), {"is_scalar_enum"}),
    (rec("Union", eo_union_members=[rec("Int")]), set()),
    (rec("Int", level=1), {"is_list"}),
    ({"eo_runtime_type": "Int"}, {"is_scalar_int", "is_scalar_int_or_bool", "is_scalar_numeric"}),
    ({"eo_runtime_type": "Object", "instance_type": "KX!NoneType"}, {"is_scalar_object",
                                                                     "is_none_signalling_value"}),
]


@pytest.mark.parametrize("t,holding", TABLE)
def test_predicates(t, holding):
    got = {name for name in PREDICATES if getattr(tu, name)(t)}
    assert got == holding
    assert all(type(getattr(tu, name)(t)) is bool for name in PREDICATES)


def test_builtin_object_names_are_read_from_the_registry_at_each_call(monkeypatch):
    from kestrix.interpreter import builtin_methods_registry

    widget = rec("Object", "KX!Widget")
    assert tu.is_builtin_object(widget) is False
    monkeypatch.setattr(builtin_methods_registry, "BUILTIN_OBJECT_TYPES", frozenset({"KX!Widget"}))
    assert tu.is_builtin_object(widget) is True
    assert tu.is_builtin_object(rec("Object", "KX!Generator")) is False


SCALAR_FAMILY = ["is_scalar_int", "is_scalar_bool", "is_scalar_int_or_bool", "is_scalar_float",
                 "is_scalar_numeric", "is_scalar_enum", "is_scalar_object", "_is_user_defined_object"]


@pytest.mark.parametrize("name", SCALAR_FAMILY)
def test_scalar_family_needs_the_category_at_level_zero(name):
    with pytest.raises(KeyError):
        getattr(tu, name)({"instance_type": "Pt"})
    assert getattr(tu, name)({"list_level": 2}) is False


@pytest.mark.parametrize("name", sorted(set(PREDICATES) - set(SCALAR_FAMILY)))
def test_other_predicates_read_an_absent_category_as_no_category(name):
    assert getattr(tu, name)({"instance_type": "KX!NoneType"}) is False
    assert getattr(tu, name)({"instance_type": "KX!NoneType", "list_level": 1}) is (name == "is_list")


def test_placeholder_error_bare_message():
    t = rec("Object", "KX!EmptyList", 1)
    msg = ("Cannot use value with underspecified list type list[Object(KX!EmptyList)]. "
           "Please add a type annotation.")
    with pytest.raises(ValueError) as e:
        tu.raise_placeholder_list_type_error(t, "value")
    assert str(e.value) == msg
    with pytest.raises(ValueError) as e:
        tu.raise_placeholder_list_type_error(t, "value", error_node=object(), func_name=None)
    assert str(e.value) == msg


def test_placeholder_error_placed(node):
    t = rec("Object", "KX!NoneType", 2)
    lines = ["def f():\n", "    xs = [[None]]\n", "    return xs\n"]
    with pytest.raises(ValueError) as e:
        tu.raise_placeholder_list_type_error(t, 42, node(2), "f", lines, "m.py")
    assert str(e.value) == (
        "In function 'f' (m.py), line 2: Cannot use 42 with underspecified list type "
        "list[list[Object(KX!NoneType)]]. Please add a type annotation.\n"
        "  Line 1: def f():\n  Line 2:     xs = [[None]]\n  Line 3:     return xs")
    with pytest.raises(ValueError) as e:
        tu.raise_placeholder_list_type_error(t, "value", node(2), "f")
    assert str(e.value).startswith("In function 'f': Cannot use value with")
