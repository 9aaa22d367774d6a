"""The call compilers read the fields of an ast.Call: any other object handed
to them from the host is refused with a TypeError that says so."""

import ast

import pytest

from kestrix.interpreter.expressions.call_builtin_methods import compile_builtin_method_call
from kestrix.interpreter.expressions.call_cast_helper import compile_cast_call
from kestrix.interpreter.expressions.call_enum_constructors import compile_enum_constructor_call
from kestrix.interpreter.expressions.calls import compile_call, try_compile_builtin_call

from . import models as m
from .harness import compile_expr_for, make_ctx

NOT_CALLS = [None, 3, "int(x)", ast.Name("x"), ast.parse("x + 1", mode="eval").body]


def entry_points(ctx):
    ce = compile_expr_for(ctx)
    return {
        "compile_call": lambda node: compile_call(node, ce, None, None, None, None, "f", None, None, None, ctx),
        "try_compile_builtin_call": lambda node: try_compile_builtin_call(
            node, "int", ce, None, None, None, None, "f", None, None, ctx),
        "compile_cast_call": lambda node: compile_cast_call(node, "int", ce, ctx),
        "compile_enum_constructor_call": lambda node: compile_enum_constructor_call(
            node, ast.AST, "Color", ce, None, None, None, None, "f", None, None, ctx),
        "compile_builtin_method_call": lambda node: compile_builtin_method_call(
            node, "KX!Generator", "random", 0, ce, ctx),
    }


@pytest.mark.parametrize("name", ["compile_call", "try_compile_builtin_call", "compile_cast_call",
                                  "compile_enum_constructor_call", "compile_builtin_method_call"])
@pytest.mark.parametrize("node", NOT_CALLS, ids=repr)
def test_an_object_that_is_no_call_node_is_refused(name, node):
    ctx = make_ctx(m.unknown_function)
    ctx.start_block("entry")
    with pytest.raises(TypeError, match=f"^{name}\\(\\) expects an ast.Call node, got "):
        entry_points(ctx)[name](node)
    assert [i for b in ctx.blocks for i in b.instructions] == []
