import ast
import copy
import dataclasses
import inspect
import pickle

import pytest

from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.default_validator import (
    DefaultValue,
    _extract_constant_from_ast,
    _extract_constant_from_value,
    _validate_and_coerce_default,
    validate_dataclass_field_default,
    validate_default_from_ast,
)

from . import models_defaults as md
from .models_enums import Color, Named

INT = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
FLOAT = dict(INT, eo_runtime_type="Float")
BOOL = dict(INT, eo_runtime_type="Bool")
OBJ = {"eo_runtime_type": "Object", "instance_type": "Item", "list_level": 0, "eo_can_be_none": False}
OPT_OBJ = dict(OBJ, eo_can_be_none=True)
LIST = dict(INT, list_level=1)
LIST2 = dict(INT, list_level=2)
ENUM = {"eo_runtime_type": "Enum", "instance_type": "Color", "list_level": 0, "eo_can_be_none": False}


def _param_defaults():
    tree = ast.parse(inspect.getsource(md.params))
    args = tree.body[0].args
    return {a.arg: d for a, d in zip(args.args, args.defaults)}


DEFAULTS = _param_defaults()


@pytest.mark.parametrize(
    "name, expected_type, value",
    [
        ("i_true", INT, 1),
        ("f_two", FLOAT, 2.0),
        ("f_neg_true", FLOAT, -1.0),
        ("i_neg", INT, -5),
        ("f_neg", FLOAT, -2.5),
        ("obj_none", OPT_OBJ, None),
        ("i_huge", INT, 10**400),
    ],
)
def test_parameter_defaults_accepted(name, expected_type, value):
    d = validate_default_from_ast(DEFAULTS[name], expected_type, f"argument '{name}'")
    assert d.has_default is True
    assert d.value == value and type(d.value) is type(value)


@pytest.mark.parametrize(
    "name, expected_type, message",
    [
        ("b_one", BOOL, "p: Bool type requires True or False literal, got 1"),
        ("i_pos", INT, "p: Default must be a compile-time constant, got +5"),
        ("i_float", INT, "p: Int type requires int or bool literal, got 2.5"),
        ("obj_plain", OBJ, "p: Non-optional Object type cannot have a default. Either make the field optional "
                           "(T | None) or remove the default."),
        ("lst", LIST, "p: List parameters cannot have defaults (mutable default arguments are shared across "
                      "calls). Use dataclass fields with default_factory=list instead."),
        ("lst_call", LIST, "p: List parameters cannot have defaults (mutable default arguments are shared across "
                           "calls). Use dataclass fields with default_factory=list instead."),
        ("nested", LIST2, "p: Unsupported type (runtime_type=Int, list_level=2)"),
        ("color", ENUM, "p: Default must be a compile-time constant, got Color.RED"),
        ("b_not", BOOL, "p: Default must be a compile-time constant, got not True"),
        ("i_call", INT, "p: Default must be a compile-time constant, got int()"),
        ("i_sum", INT, "p: Default must be a compile-time constant, got 1 + 2"),
        ("none_int", INT, "p: Int type requires int or bool literal, got None"),
        ("s", INT, "p: Default must be a compile-time constant, got 'x'"),
        ("f_huge", FLOAT, "p: Float default is out of range, got 1" + "0" * 400),
    ],
)
def test_parameter_defaults_refused(name, expected_type, message):
    with pytest.raises(ValueError) as err:
        validate_default_from_ast(DEFAULTS[name], expected_type, "p")
    assert str(err.value) == message


@pytest.mark.parametrize("expected_type", [INT, {"eo_runtime_type": "Union", "list_level": 0}, {}])
def test_parameter_without_default_does_not_read_the_type(expected_type):
    d = validate_default_from_ast(None, expected_type)
    assert (d.has_default, d.value) == (False, None)


def test_parameter_default_context():
    with pytest.raises(ValueError, match=r"^parameter: Int type"):
        validate_default_from_ast(DEFAULTS["i_float"], INT)


def test_parameter_type_must_carry_core_keys():
    with pytest.raises(KeyError):
        validate_default_from_ast(DEFAULTS["i_neg"], {"eo_runtime_type": "Int", "list_level": 0})


@pytest.mark.parametrize(
    "name, expected",
    [
        ("i_neg", (True, -5, "int")),
        ("f_neg_true", (True, -1, "int")),
        ("f_neg", (True, -2.5, "float")),
        ("obj_none", (True, None, "none")),
        ("lst", (True, [], "empty_list")),
        ("lst_call", (True, [], "empty_list")),
        ("i_pos", (False, None, None)),
        ("s", (False, None, None)),
        ("b_not", (False, None, None)),
    ],
)
def test_extract_constant_from_ast(name, expected):
    assert _extract_constant_from_ast(DEFAULTS[name]) == expected


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, ("none", "None")),
        (True, ("bool", "True")),
        (Color.RED, ("enum", "<Color.RED: 1>")),
        (md.Level.LOW, ("enum", "<Level.LOW: 1>")),
        (7, ("int", "7")),
        (0.5, ("float", "0.5")),
        ([], ("empty_list", "[]")),
        ([1], ("unknown", "list: [1]")),
        ("fast", ("unknown", "str: 'fast'")),
    ],
)
def test_extract_constant_from_value(value, expected):
    assert _extract_constant_from_value(value) == expected


@pytest.mark.parametrize(
    "value, kind, runtime, level, none, expected",
    [
        (True, "bool", "Bool", 0, False, True),
        (False, "bool", "Int", 0, False, 0),
        (3, "int", "Int", 0, False, 3),
        (True, "bool", "Float", 0, False, 1.0),
        (10**30, "int", "Float", 0, False, 1e30),
        (None, "none", "Object", 0, True, None),
        ([], "empty_list", "Enum", 1, False, []),
    ],
)
def test_coercion_table_accepts(value, kind, runtime, level, none, expected):
    d = _validate_and_coerce_default(
        value=value, source_type=kind, target_runtime_type=runtime, list_level=level, eo_can_be_none=none,
        context_name="c", error_repr="r",
    )
    assert d.has_default and d.value == expected and type(d.value) is type(expected)


@pytest.mark.parametrize(
    "kind, runtime, level, none, message",
    [
        ("int", "Bool", 0, False, "c: Bool type requires True or False literal, got r"),
        ("float", "Int", 0, False, "c: Int type requires int or bool literal, got r"),
        ("none", "Float", 0, False, "c: Float type requires numeric or bool literal, got r"),
        ("none", "Object", 0, False, "c: Non-optional Object type cannot have a default. Either make the field "
                                     "optional (T | None) or remove the default."),
        ("int", "Object", 0, True, "c: Object type only supports None default, got r"),
        ("enum", "Enum", 0, False, "c: Enum type requires an enum member literal of the same enum class, got r"),
        ("none", "Union", 0, False, "c: Unsupported type (runtime_type=Union, list_level=0)"),
        ("none", "Int", 1, False, "c: List type only supports empty list [] default, got r"),
        ("empty_list", "Float", 3, False, "c: Unsupported type (runtime_type=Float, list_level=3)"),
    ],
)
def test_coercion_table_refuses(kind, runtime, level, none, message):
    with pytest.raises(ValueError) as err:
        _validate_and_coerce_default(
            value=None, source_type=kind, target_runtime_type=runtime, list_level=level, eo_can_be_none=none,
            context_name="c", error_repr="r",
        )
    assert str(err.value) == message


def _field(cls, name):
    return next(f for f in dataclasses.fields(cls) if f.name == name)


@pytest.mark.parametrize(
    "name, expected_type, value",
    [
        ("c", ENUM, 2),
        ("flag", BOOL, True),
        ("n", INT, 0),
        ("x", FLOAT, 3.0),
        ("total", INT, 5),
        ("maybe", OPT_OBJ, None),
        ("tags", LIST, []),
    ],
)
def test_field_defaults_accepted(name, expected_type, value):
    d = validate_dataclass_field_default(_field(md.Fields, name), expected_type, "Fields")
    assert d.has_default and d.value == value and type(d.value) is type(value)


@pytest.mark.parametrize("expected_type", [INT, {}])
def test_field_without_default_does_not_read_the_type(expected_type):
    d = validate_dataclass_field_default(_field(md.Item, "n"), expected_type, "Item")
    assert (d.has_default, d.value) == (False, None)


@pytest.mark.parametrize("runtime", ["Union", "Mystery", ""])
def test_default_for_a_category_outside_the_table_is_unsupported(runtime):
    expected_type = dict(INT, eo_runtime_type=runtime)
    with pytest.raises(ValueError) as err:
        validate_default_from_ast(DEFAULTS["i_neg"], expected_type, "p")
    assert str(err.value) == f"p: Unsupported type (runtime_type={runtime}, list_level=0)"
    with pytest.raises(ValueError) as err:
        validate_dataclass_field_default(_field(md.Fields, "n"), expected_type, "Fields")
    assert str(err.value) == f"Fields.n: Unsupported type (runtime_type={runtime}, list_level=0)"


def test_field_without_default_and_fresh_lists():
    f = _field(md.Fields, "tags")
    a = validate_dataclass_field_default(f, LIST, "Fields").value
    b = validate_dataclass_field_default(f, LIST, "Fields").value
    assert a == [] and a is not b


@pytest.mark.parametrize(
    "cls, name, expected_type, message",
    [
        (md.WrongEnum, "c", ENUM, "WrongEnum.c: Enum default must be a member of Color, got <Shade.DARK: 1> "
                                  "(from Shade)"),
        (md.LambdaFactory, "tags", LIST, None),
        (md.IntFactory, "n", INT, "IntFactory.n: Scalar fields cannot use default_factory"),
        (md.ListNone, "tags", LIST, "ListNone.tags: List type only supports empty list [] default, got None"),
        (md.ListOfEnumsMember, "colors", dict(ENUM, list_level=1),
         "ListOfEnumsMember.colors: List type only supports empty list [] default, got <Color.RED: 1>"),
        (md.StrDefault, "mode", INT, "StrDefault.mode: Default must be a literal constant, got str: 'fast'"),
        (md.TupleDefault, "pair", INT, "TupleDefault.pair: Default must be a literal constant, got tuple: (1, 2)"),
        (md.IntEnumDefault, "n", INT, "IntEnumDefault.n: Int type requires int or bool literal, got <Level.LOW: 1>"),
        (md.ObjectDefault, "item", OBJ, "ObjectDefault.item: Non-optional Object type cannot have a default. "
                                        "Either make the field optional (T | None) or remove the default."),
    ],
)
def test_field_defaults_refused(cls, name, expected_type, message):
    f = _field(cls, name)
    if message is None:
        message = f"{cls.__name__}.{name}: List field only supports default_factory=list, got {f.default_factory!r}"
    with pytest.raises(ValueError) as err:
        validate_dataclass_field_default(f, expected_type, cls.__name__)
    assert str(err.value) == message


def test_enum_member_rules_on_names_and_values():
    f = dataclasses.field(default=Named.B)
    f.name = "n"
    with pytest.raises(ValueError) as err:
        validate_dataclass_field_default(f, dict(ENUM, instance_type="Named"), "C")
    assert str(err.value) == "C.n: Enum member <Named.B: 'fast'> has non-integer value: fast"
    with pytest.raises(ValueError) as err:
        validate_dataclass_field_default(f, dict(ENUM, instance_type=""), "C")
    assert str(err.value) == "C.n: Enum type requires instance_type (enum class name), got <Named.B: 'fast'>"


def test_non_empty_list_default_is_not_a_literal():
    f = dataclasses.field(default=[1, 2])
    f.name = "xs"
    with pytest.raises(ValueError) as err:
        validate_dataclass_field_default(f, LIST, "C")
    assert str(err.value) == "C.xs: Default must be a literal constant, got list: [1, 2]"


def test_enum_default_of_a_same_named_enum_from_another_module_is_refused():
    reg = DataclassRegistry()
    with pytest.raises(ValueError) as err:
        reg.add_dataclasses([md.SameNameEnum])
    other = md.models_enums_other.__name__
    assert str(err.value) == (
        f"SameNameEnum.c: Enum default must be a member of Color (module '{Color.__module__}'), got <Color.CYAN: 1> "
        f"(from a different enum class of the same name in module '{other}')"
    )
    assert reg._classes == [] and reg._enum_registry._registered_enums == {}


def test_default_value_record():
    d = DefaultValue(True, 3)
    assert (d.has_default, d.value) == (True, 3)
    assert DefaultValue(False).value is None
    d = DefaultValue(has_default=True, value=[])
    assert (d.has_default, d.value) == (True, [])


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy, lambda d: pickle.loads(pickle.dumps(d))])
def test_default_value_records_copy_like_plain_records(copier):
    d = DefaultValue(True, [])
    c = copier(d)
    assert c is not d and (c.has_default, c.value) == (True, [])
    assert (c.value is d.value) is (copier is copy.copy)
