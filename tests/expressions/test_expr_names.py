"""Names and compile-time constants on compiled model functions."""

import pytest

import expr_models as m


def loads(c):
    return [i for i in c.block() if i["op"] == "LOAD_CONST"]


def test_parameter_read_emits_nothing(compile_fn):
    c = compile_fn(m.name_param)
    assert c.block() == [{"op": "RETURN", "temps": [0]}]


def test_variable_read_returns_the_variable_temp(compile_fn):
    c = compile_fn(m.name_variable)
    ret = c.block()[-1]
    assert ret["op"] == "RETURN"
    assert len(loads(c)) == 1


def test_parameter_shadows_module_constant(compile_fn):
    c = compile_fn(m.name_shadow_param)
    assert c.block() == [{"op": "RETURN", "temps": [0]}]
    assert list(c.consts.int_constants) == []


def test_module_constants_load_from_the_pools(compile_fn):
    c = compile_fn(m.name_module_constants)
    n, debug, rate = loads(c)
    assert c.consts.int_constants[n["const_index"]] == 10
    assert c.type_of(n["temp"])["eo_runtime_type"] == "Int"
    assert c.consts.int_constants[debug["const_index"]] == 1
    assert c.type_of(debug["temp"])["eo_runtime_type"] == "Bool"
    assert c.consts.float_constants[rate["const_index"]] == 0.5
    assert c.type_of(rate["temp"])["eo_runtime_type"] == "Float"


@pytest.mark.parametrize(
    "func, runtime, instance, pool, value",
    [
        (m.name_enum_member_alias, "Enum", "Color", "int_constants", 2),
        (m.name_builtin_constant, "Bool", "", "int_constants", 1),
        (m.name_imported_constant, "Float", "", "float_constants", 3.141592653589793),
        (m.dotted_math_pi, "Float", "", "float_constants", 3.141592653589793),
        (m.dotted_enum_member, "Enum", "Color", "int_constants", 1),
        (m.dotted_enum_member_value, "Int", "", "int_constants", 1),
        (m.dotted_class_attribute, "Int", "", "int_constants", 4),
        (m.dotted_through_module, "Int", "", "int_constants", 2),
        (m.dotted_enum_through_module, "Enum", "Shade", "int_constants", 1),
    ],
)
def test_constant_forms(compile_fn, func, runtime, instance, pool, value):
    c = compile_fn(func)
    load, ret = c.block()
    assert load["op"] == "LOAD_CONST"
    assert getattr(c.consts, pool)[load["const_index"]] == value
    t = c.type_of(load["temp"])
    assert (t["eo_runtime_type"], t["instance_type"], t["list_level"]) == (runtime, instance, 0)
    assert ret == {"op": "RETURN", "temps": [load["temp"]]}


def test_enum_member_registers_its_enum(compile_fn):
    c = compile_fn(m.dotted_enum_member)
    assert c.registry._enum_registry.is_registered(m.Color)


UNDEFINED = "Variable '{}' is used before being defined. Variable must be defined before use."


@pytest.mark.parametrize(
    "func, name, line",
    [
        (m.name_undefined, "y", 2),
        (m.name_read_before_assignment, "w", 2),
        # A name bound anywhere in the body is local to the whole function,
        # so reading it before its assignment never reaches the module constant.
        (m.name_bound_later_shadows_constant, "N", 2),
        (m.name_bound_by_for_shadows_constant, "N", 2),
        (m.name_bound_by_augassign_shadows_constant, "N", 2),
        (m.dotted_rooted_in_local, "math", 2),
        # Module names bound to anything but a number, a Boolean or an enum
        # member are no constants.
        (m.name_to_string_constant, "NAME", 2),
        (m.name_to_none_constant, "NOTHING", 2),
        (m.name_to_tuple_constant, "PAIR", 2),
        (m.name_to_function, "name_param", 2),
        (m.name_to_float_subclass, "SUBFLOAT", 2),
    ],
)
def test_undefined_names(compile_err, func, name, line):
    text = str(compile_err(func))
    assert text.splitlines()[0] == (
        f"In function '{func.__name__}' ({m.__file__}), line {line}: " + UNDEFINED.format(name)
    )


@pytest.mark.parametrize("func", [m.dotted_enum_name, m.dotted_enum_name_attribute])
def test_enum_name_is_no_constant(compile_err, func):
    # The longest prefix of the path that is a constant is the member itself;
    # the attribute after it is a field read on an enum value.
    text = str(compile_err(func))
    assert "Field access on Enum(Color), expected scalar Object" in text.splitlines()[0]
