"""Value fitting, back-patching and truth values through their Python entry points.

Producers are emitted by hand into a fresh context, so each rule is seen on
exactly the instruction it rewrites.
"""

import ast

import pytest

from kestrix.interpreter.assignment_compiler import AssignmentTargetInfo
from kestrix.interpreter.constant_registry import ConstantRegistry
from kestrix.interpreter.control_flow_context import ControlFlowContext
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.function_registry import FunctionRegistry
from kestrix.interpreter.statements.statement_compiler import (
    _handle_typemismatch_if_needed,
    _try_backpatch_temp_type,
    ensure_condition_is_bool,
    validate_can_interpret_as_bool,
)
from kestrix.interpreter.type_utils import make_type_info

INT = make_type_info("Int")
BOOL = make_type_info("Bool")
FLOAT = make_type_info("Float")
NONE = make_type_info("Object", "KX!NoneType")
EMPTY = make_type_info("Object", "KX!EmptyList")
NODE = make_type_info("Object", "Node")
NODE_OPT = make_type_info("Object", "Node", 0, True)
LIST_INT = make_type_info("Int", "", 1)
LIST_FLOAT = make_type_info("Float", "", 1)
LIST_LIST_INT = make_type_info("Int", "", 2)
LIST_LIST_FLOAT = make_type_info("Float", "", 2)
CONST_LIST_INT = {**LIST_INT, "is_const": True}
SOURCE = ["def f():", "    x = 1"]


@pytest.fixture
def ctx():
    return ControlFlowContext(
        {}, 0, {"inputs": [], "outputs": []}, DataclassRegistry(), "f", ConstantRegistry(), SOURCE, "m.py", None,
        FunctionRegistry(),
    )


@pytest.fixture
def node():
    return ast.Name(id="x", lineno=2, col_offset=4)


def emit(ctx, op, type_info, **keys):
    temp = ctx.get_temp()
    ctx.add_instruction({"op": op, **keys, "temp": temp})
    ctx.temp_types[temp] = type_info
    return temp


def int_const(ctx, value):
    return emit(ctx, "LOAD_CONST", INT, const_index=ctx.const_registry.register_int(value))


def float_const(ctx, value):
    return emit(ctx, "LOAD_CONST", FLOAT, const_index=ctx.const_registry.register_float(value))


def list_literal(ctx, elements, type_info):
    temp = emit(ctx, "NEW_LIST", type_info, arg_temps=list(elements))
    ctx.temp_compile_info[temp].fresh_list_literal = True
    return temp


def message(exc_info):
    return str(exc_info.value).splitlines()[0].split("line 2: ", 1)[1]


def producer(ctx, temp):
    return ctx.temp_compile_info[temp].producers[0]


def test_int_constant_takes_the_float_pool_index(ctx, node):
    t = int_const(ctx, 3)
    assert _try_backpatch_temp_type(t, FLOAT, ctx, node) is True
    assert ctx.const_registry.float_constants[producer(ctx, t)["const_index"]] == 3.0
    assert ctx.temp_types[t] == FLOAT
    assert ctx.temp_compile_info[t].was_back_patched
    assert 3 in ctx.const_registry.int_constants


def test_bool_constant_is_never_retyped(ctx, node):
    t = emit(ctx, "LOAD_CONST", BOOL, const_index=ctx.const_registry.register_int(1))
    assert _try_backpatch_temp_type(t, FLOAT, ctx, node, fail_on_incompatible=True) is False
    assert ctx.temp_types[t] == BOOL


@pytest.mark.parametrize(
    "make, target, name, text",
    [
        (lambda c: float_const(c, 1.5), INT, None, "Cannot back-patch LOAD_CONST from Float to Int for value"),
        (lambda c: int_const(c, 7), INT, "", "Cannot back-patch LOAD_CONST from Int to Int for value"),
        (lambda c: emit(c, "LOAD_NONE_REF", NONE), NODE, None,
         "Cannot back-patch LOAD_NONE_REF from Object(KX!NoneType) to Object(Node) for value. Target must be an "
         "optional object type."),
        (lambda c: emit(c, "LOAD_EMPTY_LIST", EMPTY), INT, "variable 'n'",
         "Cannot back-patch LOAD_EMPTY_LIST from Object(KX!EmptyList) to Int for variable 'n'. Target must be a list "
         "type (list_level >= 1)."),
        (lambda c: list_literal(c, [list_literal(c, [int_const(c, 1)], LIST_INT)], LIST_LIST_INT), LIST_INT, None,
         "Cannot back-patch NEW_LIST for value: element 0 is a list but expected element type is not."),
        (lambda c: list_literal(c, [int_const(c, 1)], LIST_INT), INT, "return value",
         "Cannot back-patch NEW_LIST from list[Int] to Int for return value. Target must be a list type."),
        (lambda c: emit(c, "NEW_LIST", LIST_INT, arg_temps=[int_const(c, 1)]), LIST_FLOAT, None,
         "Cannot back-patch NEW_LIST for value: list is not fresh."),
        (lambda c: list_literal(c, [c.get_temp()], LIST_INT), LIST_FLOAT, None,
         "Cannot back-patch NEW_LIST for value: element 0 has no type info."),
        (lambda c: list_literal(c, [list_literal(c, [int_const(c, 1)], LIST_INT),
                                    emit(c, "NEW_LIST", LIST_INT, arg_temps=[])], LIST_LIST_INT),
         LIST_LIST_FLOAT, None, "Cannot back-patch NEW_LIST for value: element 1 list is not fresh."),
    ],
)
def test_refusals_raise_only_when_asked(ctx, node, make, target, name, text):
    t = make(ctx)
    before = ctx.temp_types[t]
    assert _try_backpatch_temp_type(t, target, ctx, node, name) is False
    with pytest.raises(ValueError) as info:
        _try_backpatch_temp_type(t, target, ctx, node, name, fail_on_incompatible=True)
    assert message(info) == text
    assert ctx.temp_types[t] == before


def test_scalar_where_a_list_is_expected_is_a_mismatch_even_without_fail(ctx, node):
    one = int_const(ctx, 1)
    t = list_literal(ctx, [one], LIST_INT)
    with pytest.raises(ValueError) as info:
        _try_backpatch_temp_type(t, LIST_LIST_INT, ctx, node)
    assert message(info) == "Type mismatch: expected list[Int], got Int"
    assert ctx.temp_types[t] == LIST_INT and ctx.temp_types[one] == INT


@pytest.mark.parametrize("target", [LIST_INT, CONST_LIST_INT, make_type_info("Object", "Node", 2, True)])
def test_empty_list_takes_any_list_type(ctx, node, target):
    t = emit(ctx, "LOAD_EMPTY_LIST", EMPTY)
    assert _try_backpatch_temp_type(t, target, ctx, node) is True
    assert ctx.temp_types[t] == {**target, "storage_class": "ssa"}


def test_none_becomes_the_optional_object(ctx, node):
    t = emit(ctx, "LOAD_NONE_REF", NONE)
    assert _try_backpatch_temp_type(t, NODE_OPT, ctx, node) is True
    assert ctx.temp_types[t] == {**NODE_OPT, "storage_class": "ssa"}
    assert producer(ctx, t) == {"op": "LOAD_NONE_REF", "temp": t}


ARRAY = make_type_info("Object", "KX!NDArray", 0, False, "float64", 2)


@pytest.mark.parametrize(
    "flag, fresh, other",
    [("fresh_list", LIST_INT, LIST_FLOAT), ("fresh_ndarray", ARRAY, {**ARRAY, "ndarray_rank": 1})],
)
def test_fresh_list_or_array_becomes_const_and_nothing_else(ctx, node, flag, fresh, other):
    t = emit(ctx, "LIST_COPY", fresh, src_temp=0)
    setattr(ctx.temp_compile_info[t], flag, True)
    assert _try_backpatch_temp_type(t, other, ctx, node) is False
    assert _try_backpatch_temp_type(t, {**other, "is_const": True}, ctx, node) is False
    assert _try_backpatch_temp_type(t, {**fresh, "is_const": True}, ctx, node) is True
    assert ctx.temp_types[t] == {**fresh, "is_const": True, "storage_class": "ssa"}


def test_new_object_and_guarded_temps_are_left_alone(ctx, node):
    obj = emit(ctx, "NEW", NODE, class_name_index=0, arg_temps=[])
    assert _try_backpatch_temp_type(obj, NODE_OPT, ctx, node, fail_on_incompatible=True) is False
    guarded = int_const(ctx, 2)
    ctx.mark_temp_prevent_retyping(guarded)
    assert _try_backpatch_temp_type(guarded, FLOAT, ctx, node, fail_on_incompatible=True) is False


def test_list_literal_is_retyped_all_or_nothing(ctx, node):
    one = int_const(ctx, 1)
    inner = list_literal(ctx, [one], LIST_INT)
    empty = emit(ctx, "LOAD_EMPTY_LIST", LIST_INT)  # a [] element already typed by its literal
    outer = list_literal(ctx, [inner, empty], LIST_LIST_INT)
    assert _try_backpatch_temp_type(outer, LIST_LIST_FLOAT, ctx, node) is False
    # The first element could have been retyped; it was left exactly as it was.
    assert ctx.temp_types[inner] == LIST_INT and ctx.temp_types[one] == INT
    assert not ctx.temp_compile_info[one].was_back_patched
    assert ctx.const_registry.int_constants[producer(ctx, one)["const_index"]] == 1


def test_conversions_of_a_nested_literal_stand_before_their_own_lists(ctx, node):
    source = ctx.get_temp()
    ctx.temp_types[source] = INT
    n = emit(ctx, "MOVE", INT, src_temp=source)  # an Int variable's value: converted, never retyped
    rows = [list_literal(ctx, [n, int_const(ctx, 2)], LIST_INT) for _ in range(3)]
    outer = list_literal(ctx, rows, LIST_LIST_INT)
    assert _try_backpatch_temp_type(outer, LIST_LIST_FLOAT, ctx, node) is True
    records = [dict(r) for block in ctx.blocks for r in block.instructions]
    ops = [r["op"] for r in records]
    assert ops == ["MOVE"] + ["LOAD_CONST", "CAST", "NEW_LIST"] * 3 + ["NEW_LIST"]
    casts = [r for r in records if r["op"] == "CAST"]
    for k, row in enumerate(rows):
        cast = records[3 * k + 2]
        assert cast["op"] == "CAST" and records[3 * k + 3]["temp"] == row
        assert records[3 * k + 3]["arg_temps"][0] == cast["temp"]
        # The conversion keeps its records; the list keeps n as recorded source.
        assert [dict(p) for p in ctx.temp_compile_info[cast["temp"]].producers] == [cast]
        assert [dict(c) for c in ctx.temp_compile_info[row].producers] == [records[3 * k + 3]]
    consumers = [dict(c) for c in ctx.temp_compile_info[n].consumers]
    assert sorted(c["op"] for c in consumers) == ["CAST"] * 3 + ["NEW_LIST"] * 3
    assert all(c in records for c in consumers)
    assert [dict(p) for p in ctx.temp_compile_info[outer].producers] == [records[-1]]
    assert ctx.temp_types[outer] == {**LIST_LIST_FLOAT, "storage_class": "ssa"}


def test_conversions_return_to_the_block_of_their_literal(ctx, node):
    # A literal built in an earlier block (a branch) and retyped once another
    # block is current: its conversions stand in the literal's own block.
    source = ctx.get_temp()
    ctx.temp_types[source] = INT
    ctx.start_block("branch")
    n = emit(ctx, "MOVE", INT, src_temp=source)
    rows = [list_literal(ctx, [n], LIST_INT), list_literal(ctx, [int_const(ctx, 2), n], LIST_INT)]
    outer = list_literal(ctx, rows, LIST_LIST_INT)
    ctx.start_block("after")
    later = emit(ctx, "MOVE", INT, src_temp=n)
    assert _try_backpatch_temp_type(outer, LIST_LIST_FLOAT, ctx, node) is True
    blocks = {b.label: [dict(r) for r in b.instructions] for b in ctx.blocks}
    assert [r["op"] for r in blocks["branch"]] == [
        "MOVE", "CAST", "NEW_LIST", "LOAD_CONST", "CAST", "NEW_LIST", "NEW_LIST"]
    assert blocks["after"] == [{"op": "MOVE", "src_temp": n, "temp": later}]
    records = blocks["branch"] + blocks["after"]
    temps = {t for r in records for k, v in r.items() if k.endswith("temps") for t in v}
    temps |= {v for r in records for k, v in r.items() if k.endswith("temp")}
    converted = {r["temp"]: r["src_temp"] for r in records if r["op"] == "CAST"}

    def reads(record, temp):
        sources = [v for k, v in record.items() if k.endswith("_temp") and k != "temp"]
        sources += [t for k, v in record.items() if k.endswith("_temps") for t in v]
        return temp in sources or temp in [converted.get(t) for t in sources]

    for temp in temps:
        info = ctx.temp_compile_info[temp]
        assert all(dict(r) in records and dict(r)["temp"] == temp for r in info.producers), temp
        assert all(dict(r) in records and reads(dict(r), temp) for r in info.consumers), temp
    first_cast, second_cast = [r for r in blocks["branch"] if r["op"] == "CAST"]
    assert blocks["branch"][2]["arg_temps"] == [first_cast["temp"]]
    assert blocks["branch"][5]["arg_temps"][1] == second_cast["temp"]


def test_literal_retyped_to_its_own_type_is_flagged(ctx, node):
    t = list_literal(ctx, [int_const(ctx, 1), int_const(ctx, 2)], LIST_INT)
    assert _try_backpatch_temp_type(t, LIST_INT, ctx, node) is True
    assert ctx.temp_types[t] == {**LIST_INT, "storage_class": "ssa"}
    assert ctx.temp_compile_info[t].was_back_patched


@pytest.mark.parametrize(
    "name, text",
    [
        ("variable 'x'", "Type mismatch: cannot assign Float to variable 'x' (expected Int)"),
        ("variable 'argument_count'", "Type mismatch: cannot assign Float to variable 'argument_count' (expected Int)"),
        ("argument 'a' in Generator.choice()", "Type mismatch for argument 'a': expected Int, got Float"),
        ("argument 'argument_x'", "Type mismatch for argument 'argument_x': expected Int, got Float"),
        ("argument ''", "Type mismatch: expected Int, got Float"),
        ("argument 1", "Type mismatch: expected Int, got Float"),
        ("return value", "Type mismatch: expected Int, got Float"),
        (None, "Type mismatch: expected Int, got Float"),
    ],
)
def test_mismatch_names_variables_and_arguments(ctx, node, name, text):
    t = emit(ctx, "MOVE", FLOAT, src_temp=0)
    with pytest.raises(ValueError) as info:
        _handle_typemismatch_if_needed(t, INT, ctx, node, name)
    assert message(info) == text


@pytest.mark.parametrize(
    "actual, expected, op",
    [(BOOL, INT, None), (INT, FLOAT, "CAST"), (BOOL, FLOAT, "CAST"), (NODE, NODE_OPT, None),
     (NODE_OPT, NODE, "CAST"), (NONE, NODE_OPT, "CAST"), (EMPTY, LIST_LIST_INT, "CAST"), (LIST_INT, LIST_INT, None)],
)
def test_compatible_values_are_kept_or_cast_once(ctx, node, actual, expected, op):
    t = emit(ctx, "MOVE", actual, src_temp=0)
    ctx.mark_temp_prevent_retyping(t)
    result = _handle_typemismatch_if_needed(t, expected, ctx, node)
    if op is None:
        assert result == t and len(ctx.current_block.instructions) == 1
    else:
        assert ctx.current_block.instructions[-1] == {"op": "CAST", "src_temp": t, "temp": result}
        assert ctx.temp_types[result] == {**expected, "storage_class": "ssa"}


@pytest.mark.parametrize(
    "actual, expected, text",
    [
        (LIST_INT, CONST_LIST_INT, "Type mismatch: expected const list[Int], got list[Int]"),
        (CONST_LIST_INT, LIST_INT, "Type mismatch: expected list[Int], got const list[Int]"),
        (LIST_INT, LIST_FLOAT, "Type mismatch: expected list[Float], got list[Int]"),
        (NONE, NODE, "Type mismatch: expected Object(Node), got Object(KX!NoneType)"),
        (make_type_info("Object", "KX!NoneType", 1), LIST_INT,
         "Cannot use value with underspecified list type list[Object(KX!NoneType)]. Please add a type annotation."),
        (make_type_info("Object", "KX!EmptyList", 1), make_type_info("Object", "KX!NoneType", 1),
         "Cannot use value with underspecified list type list[Object(KX!EmptyList)]. Please add a type annotation."),
        (LIST_INT, make_type_info("Object", "KX!NoneType", 1),
         "Cannot use expected type for value with underspecified list type list[Object(KX!NoneType)]. Please add a "
         "type annotation."),
    ],
)
def test_refused_fittings_emit_nothing(ctx, node, actual, expected, text):
    t = emit(ctx, "MOVE", actual, src_temp=0)
    with pytest.raises(ValueError) as info:
        _handle_typemismatch_if_needed(t, expected, ctx, node)
    assert message(info) == text
    assert len(ctx.current_block.instructions) == 1


def test_untyped_values_are_refused_by_name(ctx, node):
    with pytest.raises(ValueError) as info:
        _handle_typemismatch_if_needed(ctx.get_temp(), INT, ctx, node)
    assert message(info) == "Cannot determine type of value"
    with pytest.raises(ValueError) as info:
        ensure_condition_is_bool(ctx.get_temp(), ctx, node)
    assert message(info) == "Cannot determine type of condition"
    with pytest.raises(ValueError) as info:
        validate_can_interpret_as_bool(99, ctx.temp_types, node, "f", SOURCE, "m.py")
    assert message(info) == "Cannot determine type"


def test_enum_message_template_of_the_bool_cast(ctx, node):
    color = make_type_info("Enum", "Color")
    with pytest.raises(ValueError) as info:
        validate_can_interpret_as_bool(
            5, {5: color}, node, "f", SOURCE, "m.py",
            "bool() cannot convert {type_desc} to bool: enum values are always truthy in Python, making this cast "
            "misleading",
        )
    assert message(info) == (
        "bool() cannot convert Enum(Color) to bool: enum values are always truthy in Python, making this cast "
        "misleading"
    )


def test_condition_cast_goes_to_a_new_bool_temp(ctx, node):
    t = float_const(ctx, 0.5)
    b = ensure_condition_is_bool(t, ctx, node)
    assert ctx.current_block.instructions[-1] == {"op": "CAST", "src_temp": t, "temp": b}
    assert ctx.temp_types[b] == {**BOOL, "storage_class": "ssa"}
    assert ensure_condition_is_bool(b, ctx, node) == b


def test_assignment_target_record():
    record = AssignmentTargetInfo(kind="attribute", target_temp=None, var_name=None, field_name="f", obj_temp=3,
                                  obj_class="C")
    assert (record.list_temp, record.index_temp, record.ndarray_temp, record.index_temps, record.element_type) == (
        None, None, None, None, None)
    assert record == AssignmentTargetInfo(kind="attribute", target_temp=None, var_name=None, field_name="f",
                                          obj_temp=3, obj_class="C")
    with pytest.raises(TypeError):
        AssignmentTargetInfo(kind="new_var", target_temp=1)


def test_assignment_target_record_is_a_dataclass():
    import dataclasses

    assert dataclasses.is_dataclass(AssignmentTargetInfo)
    assert [f.name for f in dataclasses.fields(AssignmentTargetInfo)] == [
        "kind", "target_temp", "var_name", "field_name", "obj_temp", "obj_class", "list_temp", "index_temp",
        "ndarray_temp", "index_temps", "element_type",
    ]
    record = AssignmentTargetInfo(kind="subscript", target_temp=None, var_name=None, list_temp=1, index_temp=2,
                                  element_type=INT)
    assert dataclasses.asdict(record)["element_type"] == INT
    assert dataclasses.replace(record, index_temp=5).index_temp == 5
    assert repr(record).startswith("AssignmentTargetInfo(kind='subscript', target_temp=None, var_name=None, ")


def test_target_analysis_ignores_the_value_of_a_field_target(ctx, node):
    from kestrix.interpreter.assignment_compiler import analyze_assignment_target

    with pytest.raises(ValueError) as info:
        analyze_assignment_target(ast.Attribute(value=ast.Name("q", lineno=2, col_offset=4), attr="f"), None, None,
                                  ctx, node)
    assert message(info) == "Variable 'q' is used before being defined. Variable must be defined before use."


def test_back_patched_value_may_have_one_real_consumer(ctx, node):
    t = int_const(ctx, 1)
    assert _try_backpatch_temp_type(t, FLOAT, ctx, node)
    emit(ctx, "MOVE", FLOAT, src_temp=t)
    ensure_condition_is_bool(t, ctx, node)  # a truth test does not count
    ctx.validate_single_use_instructions()
    emit(ctx, "MOVE", FLOAT, src_temp=t)
    with pytest.raises(ValueError) as info:
        ctx.validate_single_use_instructions()
    assert str(info.value).startswith("Found 1 SSA value(s) from single-use instructions with MULTIPLE real consumers")
    assert f"Temp {t} produced by LOAD_CONST has 2 real consumers (3 total)" in str(info.value)


def test_fstring_placeholder_is_rendered_canonically_without_source():
    from kestrix.interpreter.statements.assert_helpers import extract_assert_message

    bare = ControlFlowContext(
        {}, 0, {"inputs": [], "outputs": []}, DataclassRegistry(), "f", ConstantRegistry(), None, None, None,
        FunctionRegistry(),
    )
    stmt = ast.parse('assert ok, f"sum {a+b} of {xs[i]}"').body[0]
    assert extract_assert_message(stmt, bare) == "sum {a + b} of {xs[i]}"


@pytest.mark.parametrize(
    "placeholder, text",
    [
        # Positions that no source line holds fall back to the canonical form.
        (ast.FormattedValue(value=ast.BinOp(ast.Name("a"), ast.Add(), ast.Name("b"), lineno=40, col_offset=0,
                                            end_lineno=40, end_col_offset=3), conversion=-1), "{a + b}"),
        (ast.FormattedValue(value=ast.Name("x"), conversion="r"), None),
        (ast.FormattedValue(value=ast.Name("x"), conversion=-1, format_spec=ast.JoinedStr(values=[])), None),
    ],
)
def test_fstring_placeholder_of_built_nodes(ctx, node, placeholder, text):
    from kestrix.interpreter.statements.assert_helpers import _format_fstring_literal

    fstring = ast.JoinedStr(values=[ast.Constant("v="), placeholder])
    if text is not None:
        assert _format_fstring_literal(fstring, ctx, node) == "v=" + text
    else:
        with pytest.raises(ValueError) as info:
            _format_fstring_literal(fstring, ctx, node)
        assert message(info) == "Assert f-strings must use bare {expr} without !r/!s/!a or format specifiers"


@pytest.mark.parametrize(
    "stmt",
    [
        ast.Assign(targets=[ast.Name(id=5)], value=ast.Constant(1), lineno=2, col_offset=4),
        ast.AnnAssign(target=ast.Name(id=5), annotation=ast.Name("int"), value=None, simple=1, lineno=2),
        ast.Assign(targets=[ast.Attribute(value=ast.Name(id=5), attr="f")], value=ast.Constant(1), lineno=2),
    ],
)
def test_built_nodes_with_a_non_str_name_are_refused_as_type_errors(ctx, stmt):
    from kestrix.interpreter.statements.statement_compiler import compile_statements

    with pytest.raises(TypeError, match=r"^Name\.id must be a str, not int$"):
        compile_statements([stmt], ctx)


def test_node_helpers_refuse_nodes_of_another_kind(ctx, node):
    from kestrix.interpreter.assignment_compiler import compile_assign_target_object
    from kestrix.interpreter.statements.assert_helpers import _format_fstring_literal

    with pytest.raises(TypeError, match=r"^compile_assign_target_object\(\) expects an ast\.Attribute node, got Name$"):
        compile_assign_target_object(ast.Name(id="p", lineno=2, col_offset=4), ctx)
    with pytest.raises(TypeError, match=r"^_format_fstring_literal\(\) expects an ast\.JoinedStr node, got Constant$"):
        _format_fstring_literal(ast.Constant("text"), ctx, node)
    assert ctx.blocks == []
