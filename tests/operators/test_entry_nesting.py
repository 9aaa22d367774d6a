"""Operator compilers entered on their own from the host take the same nesting guard as the entry."""

import ast

import pytest

from kestrix.interpreter.expression_compiler import compile_expression
from kestrix.interpreter.expressions import binary_ops, comparisons, conditional_expr, logical_operators, unary_ops

from .test_nesting import TOO_DEEP, hand_made, make_ctx

ENTRIES = {
    "not": (ast.UnaryOp, unary_ops.compile_unaryop),
    "add": (ast.BinOp, binary_ops.compile_binop),
    "compare": (ast.Compare, comparisons.compile_compare),
}


def recursing_callback(kind, ctx):
    """A compile_expr callback that hands nodes of `kind` back to the same host entry point."""
    node_class, entry = ENTRIES[kind]

    def callback(node):
        if isinstance(node, node_class):
            return entry(node, callback, ctx)
        return compile_expression(node, ctx)

    return callback


def ops(ctx):
    return [i["op"] for block in ctx.blocks for i in block.instructions]


@pytest.mark.parametrize("kind", sorted(ENTRIES))
def test_host_callback_recursion_is_refused_when_too_deep(kind):
    ctx = make_ctx()
    ctx.start_block("entry")
    callback = recursing_callback(kind, ctx)
    with pytest.raises(ValueError) as info:
        callback(hand_made(kind, 100_000))
    assert str(info.value).splitlines()[0] == f"In function 'f' (m.py), line 2: {TOO_DEEP}"


@pytest.mark.parametrize("kind, op, result", [("not", "NOT", "Bool"), ("add", "ADD", "Int")])
def test_host_callback_recursion_within_the_limits_compiles(kind, op, result):
    ctx = make_ctx()
    ctx.start_block("entry")
    (temp,) = recursing_callback(kind, ctx)(hand_made(kind, 40))
    assert ops(ctx).count(op) == 40
    assert ctx.temp_types[temp]["eo_runtime_type"] == result


def test_conditional_expression_entry_is_refused_when_too_deep():
    ctx = make_ctx()
    ctx.start_block("entry")
    with pytest.raises(ValueError) as info:
        conditional_expr.compile_ifexp(hand_made("ifexp", 100_000), ctx)
    assert str(info.value).splitlines()[0] == f"In function 'f' (m.py), line 2: {TOO_DEEP}"


def test_logical_operator_entry_is_refused_when_too_deep():
    ctx = make_ctx()
    ctx.start_block("entry")
    node = hand_made("and", 100_000)
    with pytest.raises(ValueError) as info:
        logical_operators.compile_and_op(node.values, ctx, node)
    assert str(info.value).splitlines()[0] == f"In function 'f' (m.py), line 2: {TOO_DEEP}"
