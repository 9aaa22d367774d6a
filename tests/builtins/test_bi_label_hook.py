"""The label hook a host may hand to a built-in compiler: shown the compiler's own
record once, whatever the compiler emitted for its arguments."""

import ast

import pytest

from kestrix.interpreter.expressions import call_math_builtins as bi
from kestrix.interpreter.expressions import call_numpy_builtins as nb_builtins
from kestrix.interpreter.expressions.builtin_functions import BuiltinType

from bi_harness import BOOL, FLOAT, INT, make_context

ND = {"eo_runtime_type": "Object", "instance_type": "KX!NDArray", "list_level": 0, "eo_can_be_none": False,
      "ndarray_dtype": "float32", "ndarray_rank": 1}


def call(source):
    return ast.parse(source).body[0].value


def by_name(ctx):
    index = dict(ctx.param_name_to_temp)
    return lambda node: [index[node.id]]


def pooled(ctx, record):
    return list(ctx.const_registry.string_constants)[record["builtin_method_name_index"]]


def hooked(run, ctx):
    seen = []
    result = run(seen.append)
    return result, seen


@pytest.mark.parametrize("source, run, expected", [
    ("abs(x)", lambda n, ce, hook, ctx: bi.compile_abs_call(n, ce, ctx.get_temp, None, ctx.temp_types, hook, "f",
                                                            None, None, ctx), "KX!math.abs_ff"),
    ("max(x, n)", lambda n, ce, hook, ctx: bi.compile_min_max_call(n, "max", ce, ctx.get_temp, None, ctx.temp_types,
                                                                   hook, "f", None, None, ctx), "KX!max_f"),
    ("math.sqrt(n)", lambda n, ce, hook, ctx: bi.compile_math_unary_call(
        n, "math.sqrt", BuiltinType.MATH_UNARY_F_F, ce, ctx.get_temp, None, ctx.temp_types, hook, "f", None, None,
        ctx), "KX!math.sqrt"),
    ("numpy.sum(a)", lambda n, ce, hook, ctx: nb_builtins.compile_ndarray_reduction_call(
        n, "numpy.sum", ce, ctx.get_temp, None, ctx.temp_types, hook, "f", None, None, ctx), "KX!numpy.sum_f32"),
])
def test_the_hook_sees_the_compilers_own_call_once(source, run, expected):
    ctx = make_context({"x": FLOAT, "n": INT, "a": ND})
    seen = []
    (result,) = run(call(source), by_name(ctx), seen.append, ctx)
    (record,) = seen
    assert record["op"] == "CALL_BI" and pooled(ctx, record) == expected
    assert record["result_temps"] == [result]


@pytest.mark.parametrize("source, entry, name", [
    ("round(b)", lambda n, ce, hook, ctx: bi.compile_round_call(n, ce, ctx.get_temp, None, ctx.temp_types, hook, "f",
                                                                None, None, ctx), None),
    ("numpy.asarray(a)", lambda n, ce, hook, ctx: nb_builtins.compile_numpy_array_creator_call(
        n, "numpy.asarray", ce, ctx.get_temp, None, ctx.temp_types, hook, "f", None, None, ctx), None),
])
def test_the_hook_sees_the_copy_of_round_and_asarray(source, entry, name):
    ctx = make_context({"b": BOOL, "a": ND})
    seen = []
    (result,) = entry(call(source), by_name(ctx), seen.append, ctx)
    assert seen == [{"op": "MV_TMP", "src_temp": ctx.param_name_to_temp[call(source).args[0].id], "temp": result}]


def test_a_statement_only_builtin_still_shows_its_call():
    ctx = make_context({"x": FLOAT})
    seen = []
    assert bi.compile_sleep_call(call("time.sleep(x)"), by_name(ctx), ctx.get_temp, None, ctx.temp_types,
                                 seen.append, "f", None, None, ctx) == []
    (record,) = seen
    assert pooled(ctx, record) == "KX!time.sleep" and record["arg_temps"] == [0]


@pytest.mark.parametrize("hook", [None, 0, ""])
def test_no_hook_or_a_false_one_is_not_called(hook):
    ctx = make_context({"x": FLOAT})
    (r,) = bi.compile_abs_call(call("abs(x)"), by_name(ctx), ctx.get_temp, None, ctx.temp_types, hook, "f", None,
                               None, ctx)
    assert ctx.temp_types[r]["eo_runtime_type"] == "Float"


def _module_level_function(x: float) -> float:
    return abs(abs(x))


def test_nested_builtins_compiled_for_the_arguments_are_not_shown():
    from kestrix.interpreter.expression_compiler import compile_expression

    ctx = make_context({"x": FLOAT}, func_obj=_module_level_function)
    seen = []
    (r,) = bi.compile_abs_call(call("abs(abs(x))"), lambda n: compile_expression(n, ctx), ctx.get_temp, None,
                               ctx.temp_types, seen.append, "f", None, None, ctx)
    (record,) = seen
    assert record["result_temps"] == [r]
    assert len([i for i in ctx.current_block.instructions if i["op"] == "CALL_BI"]) == 2
