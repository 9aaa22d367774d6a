"""Built-in call routing: sync_worlds(), print(...), implements outside an
if test, and calls whose name denotes no built-in."""

import pytest

from kestrix.interpreter.expressions.calls import try_compile_builtin_call

from . import models as m
from .harness import Resolver, compile_expr_for, compile_model, error_of, expr, make_ctx, message

PRINT_CALL = ("print() arguments are not evaluated in compiled code and must not call anything; call the function "
              "in a statement of its own and print the variable that holds its result")
IMPLEMENTS = ("implements(obj, Protocol) may only be used as the ENTIRE condition of an if/else statement "
              "(optionally negated with 'not') \u2014 it is a compile-time constant that selects which branch is "
              "compiled, not a runtime expression")
FLOAT = {"eo_runtime_type": "Float", "instance_type": "", "list_level": 0, "eo_can_be_none": False}


def route(text, func=m.sync_once, hook=None, params=None):
    ctx = make_ctx(func, params=params)
    call = expr(text)
    name = text.split("(", 1)[0]
    result = try_compile_builtin_call(call, name, compile_expr_for(ctx), None, None, None, hook, "f", None, None,
                                      ctx)
    return result, ctx


def test_sync_worlds_emits_one_instruction_and_no_temps():
    c = compile_model(m.sync_once)
    assert c.records() == [{"op": "SYNC_WORLDS"}]
    assert c.structure["blocks"][0].instructions[0]["operand_list"] == []


@pytest.mark.parametrize("func", [m.sync_with_argument, m.sync_with_keyword])
def test_sync_worlds_takes_no_arguments(func):
    assert message(error_of(func)) == "sync_worlds() takes no arguments"


@pytest.mark.parametrize("text", ["sync_worlds(1)", "sync_worlds(x=1)"])
def test_a_refused_sync_worlds_emits_nothing(text):
    ctx = make_ctx(m.sync_once)
    with pytest.raises(ValueError):
        try_compile_builtin_call(expr(text), "sync_worlds", compile_expr_for(ctx), None, None, None, None, "f",
                                 None, None, ctx)
    assert list(ctx.blocks) == []


def test_sync_worlds_record_goes_through_the_labels_hook():
    seen = []
    result, ctx = route("sync_worlds()", hook=lambda record: seen.append(dict(record)))
    assert result == [] and seen == [{"op": "SYNC_WORLDS"}]
    assert [i["op"] for i in ctx.blocks[0].instructions] == ["SYNC_WORLDS"]


@pytest.mark.parametrize("func", [m.print_globals_and_builtins, m.print_comprehension])
def test_print_compiles_to_nothing(func):
    assert compile_model(func).records() == []


def test_print_reads_variables_parameters_fields_and_fstrings_without_emitting():
    # Only the assignment `a = 2` before the print emits anything.
    assert compile_model(m.print_plain).ops() == ["LOAD_CONST", "MOVE"]


def test_print_returns_an_empty_list_from_the_router():
    result, ctx = route("print('x', y)", func=m.print_plain, params={"y": FLOAT})
    assert result == [] and list(ctx.blocks) == []


@pytest.mark.parametrize("func", [m.print_calls_something, m.print_keyword_calls_something, m.print_method_call,
                                  m.print_fstring_call])
def test_print_arguments_must_not_call_anything(func):
    resolver = Resolver()
    assert message(error_of(func, resolver)) == PRINT_CALL
    assert resolver.calls == []


@pytest.mark.parametrize("func, name", [(m.print_undefined, "undefined_name"), (m.print_before_assignment, "later")])
def test_print_arguments_must_name_something(func, name):
    assert message(error_of(func)) == (
        f"Variable '{name}' is used before being defined. Variable must be defined before use.")


def test_implements_outside_an_if_test_is_refused():
    assert message(error_of(m.implements_as_value)) == IMPLEMENTS


@pytest.mark.parametrize("name", ["nosuch", "Point", "other", "make_box", "np", "Color", "math.pi"])
def test_names_that_denote_no_builtin_give_none_and_emit_nothing(name):
    ctx = make_ctx(m.sync_once)
    result = try_compile_builtin_call(expr(f"{name}(1)"), name, compile_expr_for(ctx), None, None, None, None, "f",
                                      None, None, ctx)
    assert result is None and list(ctx.blocks) == []


@pytest.mark.parametrize("func, qualified", [
    (m.math_module_call, "math.sqrt"),
    (m.heap_alias_call, "heapq.heappush"),
    (m.heap_module_call, "heapq.heappush"),
    (m.numpy_alias_call, "numpy.zeros"),
])
def test_builtins_reach_their_category_whatever_they_are_called(func, qualified):
    # A category whose compiler is not part of this build refuses the call,
    # naming the built-in it recognised; once its compiler is present, the
    # call compiles instead.
    try:
        compile_model(func)
    except ValueError as err:
        assert message(err) == f"Built-in function '{qualified}' is not supported yet"


def test_print_arguments_must_not_bind_names():
    assert message(error_of(m.print_assignment_expression)) == "Unsupported expression type: NamedExpr"


def test_a_call_nested_too_deeply_is_refused():
    import ast

    from kestrix.interpreter.expression_compiler import compile_expression

    node = ast.Name(id="x", ctx=ast.Load())
    for _ in range(100_000):
        node = ast.Call(func=ast.Name(id="float", ctx=ast.Load()), args=[node], keywords=[])
    ctx = make_ctx(m.sync_once, params={"x": FLOAT})
    with pytest.raises(ValueError) as info:
        compile_expression(node, ctx)
    assert "nested too deeply" in str(info.value)
