"""The operator compilers called through their Python entry points on a hand-made context."""

import ast

import pytest

from kestrix.interpreter.constant_registry import ConstantRegistry
from kestrix.interpreter.control_flow_context import ControlFlowContext
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.expressions import binary_ops, comparisons, conditional_expr, logical_operators, unary_ops
from kestrix.interpreter.function_registry import FunctionRegistry
from kestrix.interpreter.type_utils import make_type_info

INT = make_type_info("Int")
BOOL = make_type_info("Bool")
FLOAT = make_type_info("Float")
SOURCE = ["def f(i, b, x):", "    return i + x"]


@pytest.fixture
def ctx():
    c = ControlFlowContext({"i": 0, "b": 1, "x": 2}, 3, {"inputs": [INT, BOOL, FLOAT], "outputs": []},
                           DataclassRegistry(), "f", ConstantRegistry(), SOURCE, "m.py", None, FunctionRegistry())
    for temp, t in enumerate((INT, BOOL, FLOAT)):
        c.temp_types[temp] = t
    return c


def expr(text):
    node = ast.parse(text, mode="eval").body
    for n in ast.walk(node):
        n.lineno = 2
    return node


def names(ctx):
    """A compile_expr callback that knows the three parameters."""
    return lambda node: [{"i": 0, "b": 1, "x": 2}[node.id]]


def code(ctx):
    return [{k: v for k, v in ins.items() if k != "operand_list"} for ins in ctx.current_block.instructions]


def test_compile_binop_widens_the_int_operand(ctx):
    assert binary_ops.compile_binop(expr("i + x"), names(ctx), ctx) == [4]
    assert code(ctx) == [{"op": "CAST", "src_temp": 0, "temp": 3},
                         {"op": "ADD", "left_temp": 3, "right_temp": 2, "temp": 4}]
    assert ctx.temp_types[4]["eo_runtime_type"] == "Float"


def test_emit_numeric_binop_on_bool_and_int_gives_int(ctx):
    node = expr("b - i")
    assert binary_ops.emit_numeric_binop(node.op, node, 1, 0, ctx) == 3
    assert code(ctx) == [{"op": "SUB", "left_temp": 1, "right_temp": 0, "temp": 3}]
    assert ctx.temp_types[3]["eo_runtime_type"] == "Int"


def test_compile_unaryop_and_compare(ctx):
    assert unary_ops.compile_unaryop(expr("not b"), names(ctx), ctx) == [3]
    assert comparisons.compile_compare(expr("x >= i"), names(ctx), ctx) == [5]
    assert [i["op"] for i in code(ctx)] == ["NOT", "CAST", "GE"]


def test_ordering_check_refuses_with_the_source_line(ctx):
    with pytest.raises(ValueError) as info:
        comparisons._check_ordering_operands(make_type_info("Int", "", 1), FLOAT, expr("i < x"), ctx)
    assert str(info.value).splitlines()[0] == (
        "In function 'f' (m.py), line 2: Ordering requires both operands to be flat lists, got list[Int] and Float")
    assert ctx.current_block is None


def test_operator_tables():
    assert binary_ops._BINOP_DESCRIPTOR[ast.Div] == ("DIV", "always_float")
    assert binary_ops._BINOP_DESCRIPTOR[ast.Pow] == ("POW", "float_if_any")
    assert ast.BitOr not in binary_ops._BINOP_DESCRIPTOR
    assert comparisons.op_name_map[ast.IsNot] == "ISNOT"
    assert ast.In not in comparisons.op_name_map


@pytest.mark.parametrize(
    "source, target, trap",
    [
        (make_type_info("Object", "KX!NoneType"), make_type_info("Object", "P"), True),
        (make_type_info("Object", "KX!NoneType"), make_type_info("Object", "P", 0, True), False),
        (make_type_info("Object", "P"), make_type_info("Object", "P"), False),
        (make_type_info("Object", "KX!NoneType"), INT, False),
    ],
)
def test_should_emit_trap(source, target, trap):
    assert logical_operators._should_emit_trap(source, target) is trap


STATEMENT_ONLY = ("Cannot use statement-only expression in {}. Expressions like list.append() and list.sort() "
                  "don't return a value and can only be used as statements in Morvel compiled code.")


@pytest.mark.parametrize(
    "compile_fn, text, results, message",
    [
        (binary_ops.compile_binop, "i + x", {"i": [], "x": [2]}, STATEMENT_ONLY.format("Binary operation left operand")),
        (binary_ops.compile_binop, "i + x", {"i": [0, 1], "x": [2]},
         "Binary operation left operand requires single value, but got 2 value(s)"),
        (binary_ops.compile_binop, "i + x", {"i": [0], "x": []}, STATEMENT_ONLY.format("Binary operation right operand")),
        (unary_ops.compile_unaryop, "-x", {"x": [2, 0]}, "Unary operation requires single value, but got 2 value(s)"),
        (comparisons.compile_compare, "i < x", {"i": [], "x": [2]}, STATEMENT_ONLY.format("Comparison left operand")),
        (comparisons.compile_compare, "i < x", {"i": [0], "x": [0, 2]},
         "Comparison right operand requires single value, but got 2 value(s)"),
    ],
)
def test_operand_value_counts(ctx, compile_fn, text, results, message):
    with pytest.raises(ValueError) as info:
        compile_fn(expr(text), lambda node: results[node.id], ctx)
    assert str(info.value).splitlines()[0] == f"In function 'f' (m.py), line 2: {message}"


@pytest.mark.parametrize("compile_fn, text", [(binary_ops.compile_binop, "i | x"),
                                              (comparisons.compile_compare, "i < x")])
def test_right_operand_error_wins_over_left_count(ctx, compile_fn, text):
    def compile_expr(node):
        if node.id == "x":
            raise ValueError("right operand failed")
        return [0, 1]

    with pytest.raises(ValueError, match="^right operand failed$"):
        compile_fn(expr(text), compile_expr, ctx)


@pytest.mark.parametrize(
    "compile_fn, text, message",
    [
        (binary_ops.compile_binop, "i // x", "Cannot determine types for floor_div operation"),
        (unary_ops.compile_unaryop, "-x", "Cannot determine type of unary operand"),
        (comparisons.compile_compare, "i == x", "Cannot determine types for comparison"),
    ],
)
def test_untyped_operands(ctx, compile_fn, text, message):
    untyped = ctx.get_temp()
    with pytest.raises(ValueError) as info:
        compile_fn(expr(text), lambda node: [untyped] if node.id == "x" else [0], ctx)
    assert str(info.value).splitlines()[0] == f"In function 'f' (m.py), line 2: {message}"


@pytest.mark.parametrize("compile_fn, text", [(logical_operators.compile_and_op, "AND requires at least 2 operands"),
                                              (logical_operators.compile_or_op, "OR requires at least 2 operands")])
def test_logical_operator_needs_two_operands(ctx, compile_fn, text):
    node = expr("b and b")
    with pytest.raises(ValueError, match=f"^{text}$"):
        compile_fn(node.values[:1], ctx, node)


@pytest.mark.parametrize("compile_fn", [binary_ops.compile_binop, unary_ops.compile_unaryop,
                                        comparisons.compile_compare])
@pytest.mark.parametrize("result", [None, (0,), 0])
def test_callback_result_that_is_not_a_list_counts_as_no_value(ctx, compile_fn, result):
    text = {binary_ops.compile_binop: "i + i", unary_ops.compile_unaryop: "-i",
            comparisons.compile_compare: "i < i"}[compile_fn]
    with pytest.raises(ValueError) as info:
        compile_fn(expr(text), lambda node: result, ctx)
    assert "Cannot use statement-only expression in " in str(info.value).splitlines()[0]


def test_callback_temp_that_is_not_an_int(ctx):
    with pytest.raises(TypeError, match="result temp must be an int, got 0.5"):
        binary_ops.compile_binop(expr("i + i"), lambda node: [0.5], ctx)


@pytest.mark.parametrize("op, row", [(ast.Add(), ("ADD", "float_if_any")), (ast.Div(), ("DIV", "always_float")),
                                     (ast.Mod(), ("MOD", "float_if_any"))])
def test_resolve_binop_descriptor(op, row):
    assert binary_ops._resolve_binop_descriptor(op, None, "f", None, None) == row


def test_resolve_binop_descriptor_refuses_with_the_given_layout():
    with pytest.raises(ValueError) as info:
        binary_ops._resolve_binop_descriptor(ast.BitAnd(), expr("i & i"), "g", ["def g(i):", "    return i & i"],
                                             "n.py")
    assert str(info.value).splitlines() == ["In function 'g' (n.py), line 2: Unsupported binary operation: BitAnd",
                                            "  Line 1: def g(i):", "  Line 2:     return i & i"]


def test_emit_cast_to_bool(ctx):
    ctx.start_block("entry")
    assert logical_operators._emit_cast_to_bool(1, ctx, None) == 1
    assert logical_operators._emit_cast_to_bool(0, ctx, None) == 3
    assert code(ctx) == [{"op": "CAST", "src_temp": 0, "temp": 3}]
    assert (ctx.temp_types[3]["eo_runtime_type"], ctx.temp_types[3]["storage_class"]) == ("Bool", "ssa")
    with pytest.raises(ValueError, match="^Temp 9 has no type info$"):
        logical_operators._emit_cast_to_bool(9, ctx, None)


def test_compile_logical_op(ctx):
    node = expr("i or b")
    assert logical_operators._compile_logical_op(node.values, ctx, node, "OR") == [3]
    assert ctx.label_gen.or_counter == 1 and ctx.label_gen.and_counter == 0
    assert ctx.current_block.label == "OR1_J"
    assert (ctx.temp_types[3]["eo_runtime_type"], ctx.temp_types[3]["storage_class"]) == ("Int", "local")


@pytest.mark.parametrize("type_info, expected", [
    (INT, True), (BOOL, True), (FLOAT, True), ({"eo_runtime_type": "Float"}, True), ({}, False),
    (make_type_info("Int", "", 1), False), (make_type_info("Object", "P"), False), (make_type_info("Enum", "E"), False),
])
def test_may_need_numeric_cast(type_info, expected):
    assert conditional_expr._may_need_numeric_cast(type_info) is expected


def test_order_error(ctx):
    with pytest.raises(ValueError) as info:
        comparisons._order_error(expr("i < x"), ctx, "cannot order these")
    assert str(info.value).splitlines()[0] == "In function 'f' (m.py), line 2: cannot order these"


def test_conditional_expression_needs_a_current_block(ctx):
    with pytest.raises(AssertionError):
        conditional_expr.compile_ifexp(expr("i if b else x"), ctx)


LIST_INT = make_type_info("Int", "", 1)
CONST_NESTED = {**make_type_info("Int", "", 2), "is_const": True}


@pytest.mark.parametrize("operand_type, result_const", [({**LIST_INT, "is_const": True}, None),
                                                        (CONST_NESTED, True)])
def test_list_emitters_make_fresh_lists(ctx, operand_type, result_const):
    ctx.start_block("entry")
    xs, ys = ctx.get_temp(), ctx.get_temp()
    ctx.temp_types[xs] = operand_type
    ctx.temp_types[ys] = operand_type
    node = expr("xs + ys")
    concat = binary_ops._emit_list_concat(xs, ys, operand_type, node, ctx)
    repeat = binary_ops._emit_list_repeat(xs, 1, operand_type, node, ctx)
    assert code(ctx) == [{"op": "LIST_CONCAT", "left_temp": xs, "right_temp": ys, "temp": concat},
                         {"op": "LIST_REPEAT", "list_temp": xs, "count_temp": 1, "temp": repeat}]
    for temp in (concat, repeat):
        assert ctx.temp_compile_info[temp].fresh_list
        assert ctx.temp_types[temp]["storage_class"] == "ssa"
        assert ctx.temp_types[temp].get("is_const") == result_const
        assert ctx.temp_types[temp]["list_level"] == operand_type["list_level"]
