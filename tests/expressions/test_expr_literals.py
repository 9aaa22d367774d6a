"""Literal constants and list literals on compiled model functions."""

import pytest

import expr_models as m

INT = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
BOOL = {**INT, "eo_runtime_type": "Bool"}
FLOAT = {**INT, "eo_runtime_type": "Float"}


def core(record: dict) -> dict:
    """The four core keys of a type record."""
    return {k: record[k] for k in ("eo_runtime_type", "instance_type", "list_level", "eo_can_be_none")}


def test_none_literal_loads_a_none_reference(compile_fn):
    c = compile_fn(m.lit_none)
    (load,) = [i for i in c.block() if i["op"] == "LOAD_NONE_REF"]
    assert list(load) == ["op", "temp"]
    assert core(c.type_of(load["temp"])) == {**core({**INT, "eo_runtime_type": "Object"}), "instance_type": "KX!NoneType"}
    assert list(c.consts.int_constants) == [] and list(c.consts.float_constants) == []


@pytest.mark.parametrize(
    "func, pool, value, runtime",
    [
        (m.lit_bool, "int_constants", 1, "Bool"),
        (m.lit_int, "int_constants", 7, "Int"),
        (m.lit_float, "float_constants", 2.5, "Float"),
        (m.lit_max_int, "int_constants", 9223372036854775807, "Int"),
        (m.lit_inf, "float_constants", float("inf"), "Float"),
    ],
)
def test_scalar_literal_is_one_load_const(compile_fn, func, pool, value, runtime):
    c = compile_fn(func)
    load, ret = c.block()
    assert list(load) == ["op", "const_index", "temp"]
    assert load["op"] == "LOAD_CONST"
    assert getattr(c.consts, pool)[load["const_index"]] == value
    assert c.type_of(load["temp"])["eo_runtime_type"] == runtime
    assert ret["op"] == "RETURN"


def test_true_and_one_share_a_pool_slot_with_their_own_types(compile_fn):
    c = compile_fn(m.lit_true_and_one)
    loads = [i for i in c.block() if i["op"] == "LOAD_CONST"]
    assert [i["const_index"] for i in loads] == [0, 0]
    assert list(c.consts.int_constants) == [1]
    assert [c.type_of(i["temp"])["eo_runtime_type"] for i in loads] == ["Bool", "Int"]


def test_zero_and_false_share_the_int_slot_of_zero(compile_fn):
    c = compile_fn(m.lit_false_and_zero)
    assert list(c.consts.int_constants) == [0]


def test_equal_floats_get_two_loads_and_one_pool_entry(compile_fn):
    c = compile_fn(m.lit_float_twice)
    loads = [i for i in c.block() if i["op"] == "LOAD_CONST"]
    assert len(loads) == 2 and loads[0]["temp"] != loads[1]["temp"]
    assert loads[0]["const_index"] == loads[1]["const_index"]
    assert list(c.consts.float_constants) == [2.5]


@pytest.mark.parametrize(
    "func, type_name",
    [(m.lit_string, "str"), (m.lit_bytes, "bytes"), (m.lit_complex, "complex"), (m.lit_ellipsis, "ellipsis")],
)
def test_unsupported_literal_is_refused(compile_err, func, type_name):
    err = compile_err(func)
    assert f"Unsupported constant type: {type_name}" in str(err).splitlines()[0]
    assert str(err).startswith(f"In function '{func.__name__}'")


@pytest.mark.parametrize(
    "func, what, line",
    [
        (m.lit_huge, "Integer literal 100000000000000000000000000000", "return 100000000000000000000000000000"),
        (m.name_huge_constant, "Integer constant 'HUGE' = 1180591620717411303424", "return HUGE"),
    ],
)
def test_integer_outside_64_bits_is_refused_with_source(compile_err, func, what, line):
    text = str(compile_err(func))
    assert text.splitlines()[0].endswith(
        f"line 2: {what} is outside the signed 64-bit integer range (-9223372036854775808 to 9223372036854775807)."
    )
    assert f"  Line 2:     {line}" in text


# ---- list literals ----------------------------------------------------------


def test_empty_list_literal(compile_fn):
    c = compile_fn(m.list_empty)
    (load,) = c.block()[:1]
    assert load == {"op": "LOAD_EMPTY_LIST", "temp": load["temp"]}
    assert core(c.type_of(load["temp"])) == {
        "eo_runtime_type": "Object", "instance_type": "KX!EmptyList", "list_level": 0, "eo_can_be_none": False,
    }
    assert c.type_of(load["temp"])["storage_class"] == "ssa"


def test_list_of_ints(compile_fn):
    c = compile_fn(m.list_ints)
    one, two, new, ret = c.block()
    assert new == {"op": "NEW_LIST", "arg_temps": [one["temp"], two["temp"]], "temp": new["temp"]}
    assert core(c.type_of(new["temp"])) == {**INT, "list_level": 1}
    assert ret == {"op": "RETURN", "temps": [new["temp"]]}


def test_int_element_is_cast_to_the_float_of_the_literal(compile_fn):
    c = compile_fn(m.list_widen)
    const, cast, new = c.block()[:3]
    assert const["op"] == "LOAD_CONST" and c.type_of(const["temp"])["eo_runtime_type"] == "Float"
    assert cast == {"op": "CAST", "src_temp": 0, "temp": cast["temp"]}
    assert new["op"] == "NEW_LIST" and new["arg_temps"] == [cast["temp"], const["temp"]]
    assert core(c.type_of(new["temp"])) == {**FLOAT, "list_level": 1}


@pytest.mark.parametrize(
    "func, findings",
    [
        (m.list_of_nones, ["  - Temp 2 has underspecified list type list[Object(KX!NoneType)]"]),
        (m.list_of_empties, ["  - Temp 2 has underspecified list type list[Object(KX!EmptyList)]"]),
        (m.list_of_none_lists, [
            "  - Temp 1 has underspecified list type list[Object(KX!NoneType)]",
            "  - Temp 3 has underspecified list type list[Object(KX!NoneType)]",
            "  - Temp 4 has underspecified list type list[list[Object(KX!NoneType)]]",
        ]),
    ],
)
def test_placeholder_literals_keep_their_placeholder_type(compile_err, func, findings):
    # Only Nones or only []s: the literal gets a placeholder element type that
    # a later fitting would settle; left unsettled, the context reports it.
    lines = str(compile_err(func)).splitlines()
    assert lines[0].endswith(f"line 2: Placeholder list type validation failed in function '{func.__name__}':")
    assert lines[1:1 + len(findings)] == findings


def test_nested_literal_with_empty_element_is_fresh_and_retyped(compile_fn):
    c = compile_fn(m.list_nested_fresh)
    ins = c.block()
    new_inner = ins[1]
    empty = ins[2]
    outer = ins[3]
    assert new_inner["op"] == "NEW_LIST" and empty["op"] == "LOAD_EMPTY_LIST"
    assert outer == {"op": "NEW_LIST", "arg_temps": [new_inner["temp"], empty["temp"]], "temp": outer["temp"]}
    assert core(c.type_of(empty["temp"])) == {**INT, "list_level": 1}
    assert core(c.type_of(outer["temp"])) == {**INT, "list_level": 2}


def test_literal_of_a_parameter_list(compile_fn):
    c = compile_fn(m.list_nested)
    one, inner, outer, ret = c.block()
    assert outer["arg_temps"] == [inner["temp"], 0]
    assert core(c.type_of(outer["temp"])) == {**INT, "list_level": 2}


@pytest.mark.parametrize(
    "func, message",
    [
        (m.list_mixed_none,
         "List literal elements have incompatible types: cannot mix numeric and object types: "
         "Int and Object(KX!NoneType)"),
        (m.list_incompatible,
         "List literal elements have incompatible types: cannot mix numeric and object types: "
         "Int and Object(Point)"),
    ],
)
def test_literal_elements_that_do_not_unify(compile_err, func, message):
    assert str(compile_err(func)).splitlines()[0].endswith("line 2: " + message)


def test_starred_element_is_refused_with_a_remedy(compile_err):
    err = compile_err(m.list_starred)
    assert str(err).splitlines()[0].endswith("line 2: Unsupported expression type: Starred")
    assert "Write the elements out one by one, or join lists with + (concatenation)." in err.__notes__


def test_fresh_literal_is_retyped_in_place_by_its_fitting(compile_fn):
    c = compile_fn(m.list_fresh_to_float)
    one, two, new, ret = c.block()
    assert [i["op"] for i in (one, two, new)] == ["LOAD_CONST", "LOAD_CONST", "NEW_LIST"]
    assert [c.consts.float_constants[i["const_index"]] for i in (one, two)] == [1.0, 2.0]
    assert new["arg_temps"] == [one["temp"], two["temp"]]
    assert core(c.type_of(new["temp"])) == {**FLOAT, "list_level": 1}


def test_nested_fresh_literal_is_retyped_element_by_element(compile_fn):
    c = compile_fn(m.list_nested_fresh_to_float)
    assert c.ops() == ["LOAD_CONST", "NEW_LIST", "LOAD_CONST", "NEW_LIST", "NEW_LIST", "RETURN"]
    one, first, two, second, outer, _ = c.block()
    assert [c.consts.float_constants[i["const_index"]] for i in (one, two)] == [1.0, 2.0]
    assert outer["arg_temps"] == [first["temp"], second["temp"]]
    assert core(c.type_of(second["temp"])) == {**FLOAT, "list_level": 1}
    assert core(c.type_of(outer["temp"])) == {**FLOAT, "list_level": 2}


def test_literal_of_const_lists_is_const(compile_fn):
    c = compile_fn(m.list_of_const_lists)
    first, second, new = c.block()[:3]
    assert [first["op"], second["op"], new["op"]] == ["LOAD_FIELD", "LOAD_FIELD", "NEW_LIST"]
    t = c.type_of(new["temp"])
    assert core(t) == {**INT, "list_level": 2} and t["is_const"] is True


def test_none_beside_an_array_is_the_plain_refusal_of_a_noneable_array(compile_err):
    # Unifying None with an array would make a noneable array type; that
    # refusal is plain and the statement's note places it.
    err = compile_err(m.list_array_and_none)
    assert str(err) == (
        "eo_can_be_none=True is only valid for user Object classes; got Object/KX!NDArray. Primitives, enums, and "
        "reserved KX! built-ins (generators, ndarrays, signalling types) are never noneable."
    )
    assert err.__notes__[0].startswith(
        f"In function 'list_array_and_none' ({m.__file__}), line 2: error raised while compiling this statement"
    )
