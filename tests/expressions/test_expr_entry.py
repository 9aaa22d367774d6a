"""The expression entry and the constant resolver through their host-facing functions."""

import ast
import sys
import types

import pytest

import expr_models as m
import expr_models_extra as extra
from kestrix.interpreter.constant_registry import ConstantRegistry
from kestrix.interpreter.control_flow_context import ControlFlowContext
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.expression_compiler import compile_expression
from kestrix.interpreter.expressions.constant_resolution import try_resolve_constant
from kestrix.interpreter.expressions.constants_resolver import (
    _extract_qualified_name,
    _try_resolve_constant,
    try_compile_constant,
)
from kestrix.interpreter.function_registry import FunctionRegistry


def make_ctx(func=None, func_name="f", source_lines=None):
    return ControlFlowContext(
        {}, 0, {"inputs": [], "outputs": [], "validated_defaults": []}, DataclassRegistry(), func_name,
        ConstantRegistry(), source_lines, None, func, FunctionRegistry(),
    )


def expr(text: str) -> ast.expr:
    return ast.parse(text, mode="eval").body


def test_first_expression_opens_the_entry_block():
    ctx = make_ctx()
    assert ctx.current_block is None
    (temp,) = compile_expression(expr("7"), ctx)
    assert [b.label for b in ctx.blocks] == ["entry"]
    assert ctx.blocks[0].instructions == [{"op": "LOAD_CONST", "const_index": 0, "temp": temp}]
    assert ctx.temp_types[temp]["eo_runtime_type"] == "Int"


@pytest.mark.parametrize(
    "expected, message",
    [
        (2, "Expression must return exactly 2 value(s), but got 1 value(s)."),
        (0, "Expression must return exactly 0 value(s), but got 1 value(s). Use tuple unpacking to capture all 1 "
            "return values."),
    ],
)
def test_value_count_is_checked_against_the_expected_count(expected, message):
    with pytest.raises(ValueError) as info:
        compile_expression(expr("7"), make_ctx(), expected)
    assert str(info.value) == "In function 'f': " + message


def test_expected_count_of_one_value_is_met():
    ctx = make_ctx()
    assert compile_expression(expr("[]"), ctx, 1) == [0]


@pytest.mark.parametrize(
    "func_name, lines, expected",
    [
        ("", None, "In function 'unknown': Sets are not supported in Morvel. Use a list instead."),
        ("g", None, "In function 'g': Sets are not supported in Morvel. Use a list instead."),
        ("g", ["{1, 2}"],
         "In function 'g' (<unknown>), line 1: Sets are not supported in Morvel. Use a list instead.\n"
         "  Line 1: {1, 2}"),
    ],
)
def test_refusal_layout_follows_the_context(func_name, lines, expected):
    with pytest.raises(ValueError) as info:
        compile_expression(expr("{1, 2}"), make_ctx(func_name=func_name, source_lines=lines))
    assert str(info.value) == expected


@pytest.mark.parametrize(
    "func, name",
    [
        (m.name_retired, "t"),
        # The body binds N, so N is local everywhere in the function: the
        # module constant N never stands in for the retired variable.
        (m.name_retired_shadows_constant, "N"),
    ],
)
def test_retired_variable_reports_the_recorded_reason(func, name):
    ctx = make_ctx(func=func)
    if_node = ast.parse(f"if flag:\n    {name} = 1").body[0]
    compile_expression(expr("1"), ctx)
    ctx.push_scope("if", if_node)
    ctx.current_scope.define(name, 0, ctx.temp_types[0])
    ctx.pop_scope()
    with pytest.raises(ValueError) as info:
        compile_expression(expr(name), ctx)
    assert str(info.value) == (
        f"In function 'f': '{name}' is first assigned inside the `if` at line 1 and is not visible here: a variable "
        "first assigned inside an if/else/loop body is local to that body. Declare it before the block "
        f"(e.g. `{name} = ...`) and assign to it inside."
    )
    assert list(ctx.const_registry.int_constants) == [1]


def test_module_constant_is_read_through_the_function_module():
    ctx = make_ctx(func=extra.host_function)
    (temp,) = compile_expression(expr("LIMIT"), ctx)
    assert ctx.temp_types[temp]["eo_runtime_type"] == "Int"
    assert list(ctx.const_registry.int_constants) == [3]


def test_without_a_function_object_no_constant_is_known():
    with pytest.raises(ValueError, match="Variable 'LIMIT' is used before being defined"):
        compile_expression(expr("LIMIT"), make_ctx())


@pytest.mark.parametrize(
    "source, expected",
    [
        ("x", ("x", "x")),
        ("a.b.c", ("a.b.c", "a")),
        ("math.pi", ("math.pi", "math")),
        ("f().x", (None, None)),
        ("a[0].x", (None, None)),
        ("1", (None, None)),
    ],
)
def test_extract_qualified_name(source, expected):
    assert _extract_qualified_name(expr(source)) == expected


def test_try_resolve_constant_forms():
    ctx = make_ctx(func=extra.host_function)
    assert _try_resolve_constant("LIMIT", ctx) == (3, None)
    assert _try_resolve_constant("FLAG", ctx) == (False, None)
    assert _try_resolve_constant("pi", ctx)[0] == pytest.approx(3.141592653589793)
    assert _try_resolve_constant("__debug__", ctx) == (True, None)
    value, enum_type = _try_resolve_constant("Shade.LIGHT", ctx)
    assert value == 2
    assert enum_type == {"eo_runtime_type": "Enum", "instance_type": "Shade", "list_level": 0, "eo_can_be_none": False}
    assert ctx.enum_registry.is_registered(extra.Shade)
    for missing in ("NOPE", "Shade.DARK.name", "math.pi", "host_function", "Shade.NOPE.value"):
        assert _try_resolve_constant(missing, ctx) is None


def test_int_enum_member_is_refused_by_the_enum_registry():
    with pytest.raises(ValueError):
        _try_resolve_constant("LOW", make_ctx(func=extra.host_function))


def test_function_of_an_unloaded_module_knows_no_constants():
    func = types.FunctionType(extra.host_function.__code__, {}, "ghost")
    func.__module__ = "kx_module_that_is_not_loaded"
    assert "kx_module_that_is_not_loaded" not in sys.modules
    assert _try_resolve_constant("LIMIT", make_ctx(func=func)) is None


def test_try_compile_constant_emits_only_for_constants():
    ctx = make_ctx(func=extra.host_function)
    node = expr("Shade.DARK")
    assert try_compile_constant(node, "NOPE", None, None, None, None, None, None, None, None, ctx) is None
    assert ctx.blocks == []
    (temp,) = try_compile_constant(node, "Shade.DARK", None, None, None, None, None, None, None, None, ctx)
    assert ctx.blocks[0].instructions == [{"op": "LOAD_CONST", "const_index": 0, "temp": temp}]
    assert ctx.temp_types[temp]["eo_runtime_type"] == "Enum"


def test_plain_resolver_knows_numbers_only():
    ctx = make_ctx(func=extra.host_function)
    assert try_resolve_constant("FLAG", ctx) == (False, "Bool")
    assert try_resolve_constant("LIMIT", ctx) == (3, "Int")
    assert try_resolve_constant("LOW", ctx) == (extra.Level.LOW, "Int")
    assert try_resolve_constant("Shade.DARK", ctx) == (None, None)
    assert try_resolve_constant("NOPE", ctx) == (None, None)


def test_compile_name_with_sources_given_one_by_one():
    from kestrix.interpreter.expressions.names import compile_name

    node = expr("LIMIT")
    ctx = make_ctx(func=extra.host_function)
    assert compile_name(node, {"LIMIT": 0}, None, "f", [], None, ctx) == [0]
    assert compile_name(node, {}, lambda name: (5, {}) if name == "LIMIT" else None, "f", [], None, ctx) == [5]
    assert ctx.blocks == []
    # Constants are looked up only while a block is open to receive the load.
    with pytest.raises(ValueError, match="^In function 'f': Variable 'LIMIT' is used before being defined"):
        compile_name(node, {}, lambda name: None, "f", [], None, ctx)
    assert ctx.blocks == []
    ctx.start_block("entry")
    (temp,) = compile_name(node, {}, lambda name: None, "f", [], None, ctx)
    assert ctx.temp_types[temp]["eo_runtime_type"] == "Int"
    assert ctx.blocks[0].instructions == [{"op": "LOAD_CONST", "const_index": 0, "temp": temp}]
    # Without a context, neither constants nor retired names are considered.
    with pytest.raises(ValueError) as info:
        compile_name(node, {}, None, "f", ["x = LIMIT"], "model.py")
    assert str(info.value) == (
        "In function 'f' (model.py), line 1: Variable 'LIMIT' is used before being defined. "
        "Variable must be defined before use.\n  Line 1: x = LIMIT"
    )


def test_node_compilers_count_the_values_of_a_host_callback():
    from kestrix.interpreter.expressions.attributes import compile_attribute
    from kestrix.interpreter.expressions.subscript import compile_subscript

    ctx = make_ctx(source_lines=["y = f()[0]"])
    with pytest.raises(ValueError) as info:
        compile_subscript(expr("f()[0]"), lambda node: None, ctx)
    assert str(info.value) == (
        "In function 'f' (<unknown>), line 1: Cannot use statement-only expression in Subscript base. Expressions "
        "like list.append() and list.sort() don't return a value and can only be used as statements in Morvel "
        "compiled code.\n  Line 1: y = f()[0]"
    )
    with pytest.raises(ValueError, match=r"Field access requires single value, but got 2 value\(s\)$"):
        compile_attribute(expr("f().x"), lambda node: [0, 1], make_ctx())


def test_anything_but_an_expression_node_is_refused():
    with pytest.raises(ValueError, match="^In function 'f': Unsupported expression type: NoneType$"):
        compile_expression(None, make_ctx())


def test_expression_after_a_jump_opens_a_fresh_block():
    # "entry" ended with a jump: the next expression never reopens it.
    ctx = make_ctx()
    compile_expression(expr("1"), ctx)
    ctx.add_jump("entry")
    assert ctx.current_block is None
    (temp,) = compile_expression(expr("2"), ctx)
    assert [b.label for b in ctx.blocks] == ["entry", "block1"]
    assert ctx.blocks[1].instructions == [{"op": "LOAD_CONST", "const_index": 1, "temp": temp}]
    assert [i["op"] for i in ctx.blocks[0].instructions] == ["LOAD_CONST", "JUMP"]
