"""Deeply nested and malformed expressions: a result or a clear error, never a crash."""

import ast

import pytest

import expr_models as m
import expr_models_deep as deep
from test_expr_entry import make_ctx
from kestrix.interpreter.expression_compiler import compile_expression

TOO_DEEP = ("In function 'f': Expression is nested too deeply to compile. Split it into smaller expressions "
            "assigned to variables.")


def nested_lists(depth: int) -> ast.expr:
    e = ast.Constant(1)
    for _ in range(depth):
        e = ast.List([e], ast.Load())
    return e


def nested_subscripts(depth: int) -> ast.expr:
    e = nested_lists(depth)
    for _ in range(depth + 1):
        e = ast.Subscript(e, ast.Constant(0), ast.Load())
    return e


def field_chain(depth: int) -> ast.expr:
    e = ast.Name("p", ast.Load())
    for _ in range(depth):
        e = ast.Attribute(e, "nxt", ast.Load())
    return e


@pytest.mark.parametrize("build", [nested_lists, nested_subscripts, field_chain])
@pytest.mark.parametrize("depth", [5_000, 50_000])
def test_hand_built_trees_nested_too_deeply_are_refused(build, depth):
    with pytest.raises(ValueError) as info:
        compile_expression(build(depth), make_ctx())
    assert str(info.value) == TOO_DEEP


def test_deep_list_literal_in_source_compiles(compile_fn):
    c = compile_fn(deep.deep_list_literal)
    news = [i for i in c.block() if i["op"] == "NEW_LIST"]
    assert len(news) == 150
    assert c.type_of(news[-1]["temp"])["list_level"] == 150
    assert all(b["arg_temps"] == [a["temp"]] for a, b in zip(news, news[1:]))


def test_deep_field_chain_in_source_compiles(compile_fn):
    c = compile_fn(deep.deep_field_chain)
    loads = [i for i in c.block() if i["op"] == "LOAD_FIELD"]
    assert [i["field_index"] for i in loads] == [1] * 400 + [0]
    assert loads[0]["obj_temp"] == 0
    assert all(b["obj_temp"] == a["temp"] for a, b in zip(loads, loads[1:]))
    assert c.type_of(loads[-1]["temp"])["eo_runtime_type"] == "Int"


def test_deep_element_chain_in_source_compiles(compile_fn):
    c = compile_fn(deep.deep_element_chain)
    gets = [i for i in c.block() if i["op"] == "LIST_GET"]
    assert len(gets) == 150
    assert [c.type_of(i["temp"])["list_level"] for i in gets] == list(range(149, -1, -1))


@pytest.mark.parametrize(
    "node",
    [
        ast.Name(id=5, ctx=ast.Load()),
        ast.Attribute(value=ast.Constant(1), attr=None, ctx=ast.Load()),
        ast.Subscript(value=ast.Attribute(value=ast.Name("p", ast.Load()), attr=b"shape", ctx=ast.Load()),
                      slice=ast.Constant(0), ctx=ast.Load()),
    ],
)
def test_identifier_that_is_no_text_is_a_type_error(node):
    with pytest.raises(TypeError, match="^the Morvel compiler was given a value of an unexpected type$"):
        compile_expression(node, make_ctx())


@pytest.mark.parametrize(
    "node, kind",
    [
        (ast.Await(ast.Constant(1)), "Await"),
        (ast.Slice(), "Slice"),
        (ast.Starred(ast.Name("xs", ast.Load()), ast.Load()), "Starred"),
        (ast.Pass(), "Pass"),
    ],
)
def test_other_node_kinds_are_refused_by_name(node, kind):
    with pytest.raises(ValueError) as info:
        compile_expression(node, make_ctx())
    assert str(info.value) == f"In function 'f': Unsupported expression type: {kind}"


@pytest.mark.parametrize(
    "func, kind, remedy",
    [
        (m.refuse_yield, "Yield", "Generators are not supported in Morvel; build and return a list instead."),
        (m.refuse_yield_from, "YieldFrom", "Generators are not supported in Morvel; build and return a list instead."),
    ],
)
def test_generator_expressions_of_a_body_are_refused(compile_err, func, kind, remedy):
    err = compile_err(func)
    assert str(err).splitlines()[0] == f"In function '{func.__name__}' ({m.__file__}), line 2: " \
                                       f"Unsupported expression type: {kind}"
    assert remedy in err.__notes__
