"""Field reads on compiled model functions."""

import pytest

import expr_models as m


def core(record: dict) -> dict:
    return {k: record[k] for k in ("eo_runtime_type", "instance_type", "list_level", "eo_can_be_none")}


@pytest.mark.parametrize(
    "func, field_index, runtime",
    [
        (m.field_read, 0, "Int"),
        (m.field_second, 1, "Float"),
        (m.field_inherited, 1, "Int"),
        (m.field_noneable, 0, "Int"),
        (m.field_local_shadows_module, 0, "Int"),
    ],
)
def test_field_read_is_one_load_field(compile_fn, func, field_index, runtime):
    c = compile_fn(func)
    load, ret = c.block()
    assert load == {"op": "LOAD_FIELD", "obj_temp": 0, "field_index": field_index, "temp": load["temp"]}
    assert c.type_of(load["temp"])["eo_runtime_type"] == runtime
    assert c.type_of(load["temp"])["storage_class"] == "ssa"
    assert ret == {"op": "RETURN", "temps": [load["temp"]]}


def test_field_of_a_const_class_has_the_const_list_type(compile_fn):
    c = compile_fn(m.field_const_class)
    load = c.block()[0]
    t = c.type_of(load["temp"])
    assert core(t) == {"eo_runtime_type": "Int", "instance_type": "", "list_level": 2, "eo_can_be_none": False}
    assert t["is_const"] is True


def test_user_fields_named_value_and_shape_are_plain_fields(compile_fn):
    c = compile_fn(m.field_user_value_and_shape)
    loads = [(i["obj_temp"], i["field_index"]) for i in c.block() if i["op"] == "LOAD_FIELD"]
    assert loads == [(0, 0), (0, 1)]
    assert "CALL_BI" not in c.ops()


def test_enum_value_is_a_builtin_call(compile_fn):
    c = compile_fn(m.field_enum_value)
    call, ret = c.block()
    assert call == {
        "op": "CALL_BI",
        "builtin_method_name_index": call["builtin_method_name_index"],
        "arg_temps": [0],
        "result_temps": [call["result_temps"][0]],
    }
    assert c.string(call["builtin_method_name_index"]) == "KX!value"
    assert core(c.type_of(call["result_temps"][0])) == {
        "eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False,
    }


@pytest.mark.parametrize(
    "func, message",
    [
        (m.field_enum_name, "Field access on Enum(Color), expected scalar Object"),
        (m.field_on_list, "Field access on list[Object(Point)], expected scalar Object"),
        (m.field_on_float, "Field access on Float, expected scalar Object"),
        (m.field_bare_shape,
         "Bare `.shape` is not supported (Morvel has no tuple type). Use indexed access `a.shape[k]` to read one "
         "dimension."),
    ],
)
def test_refused_field_reads(compile_err, func, message):
    assert str(compile_err(func)).splitlines()[0].endswith(": " + message)


@pytest.mark.parametrize(
    "func, message",
    [
        (m.field_ndarray_size, "Unknown class 'KX!NDArray'"),
        (m.field_on_none, "Unknown class 'KX!NoneType'"),
        (m.field_method_name, "Field 'move' not found in class 'Point'"),
        (m.field_unknown, "Field 'z' not found in class 'Point'"),
    ],
)
def test_registry_refusals_are_placed_by_the_statement_note(compile_err, func, message):
    err = compile_err(func)
    assert str(err) == message
    assert any(note.startswith(f"In function '{func.__name__}'") and "line 2" in note for note in err.__notes__)
