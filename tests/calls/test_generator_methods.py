"""random() and uniform(low, high) on both generator kinds: one CALL_BI named
"<instance type>.<method>" with the receiver first."""

import pytest

from kestrix.interpreter.expressions.call_builtin_methods import compile_builtin_method_call

from .harness import compile_expr_for, expr, make_ctx


def generator(kind):
    return {"eo_runtime_type": "Object", "instance_type": kind, "list_level": 0, "eo_can_be_none": False}


INT = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
KINDS = ["KX!Generator", "KX!KXNativeGenerator"]


def method_call(kind, text, params=None):
    ctx = make_ctx(params={"rng": generator(kind), "n": INT, **(params or {})})
    call = expr(text)
    method = call.func.attr
    temps = compile_builtin_method_call(call, kind, method, 0, compile_expr_for(ctx), ctx)
    records = [{k: v for k, v in i.items() if k != "operand_list"} for b in ctx.blocks for i in b.instructions]
    return temps, records, ctx


def name_of(ctx, record):
    return ctx.const_registry.string_constants[record["builtin_method_name_index"]]


@pytest.mark.parametrize("kind", KINDS)
def test_random_has_the_receiver_as_only_argument(kind):
    temps, records, ctx = method_call(kind, "rng.random()")
    (call,) = records
    assert call == {"op": "CALL_BI", "builtin_method_name_index": call["builtin_method_name_index"],
                    "arg_temps": [0], "result_temps": temps}
    assert name_of(ctx, call) == kind + ".random"
    (result,) = temps
    assert ctx.temp_types[result]["eo_runtime_type"] == "Float"
    assert "storage_class" not in ctx.temp_types[result]


@pytest.mark.parametrize("kind", KINDS)
def test_uniform_binds_low_and_high(kind):
    temps, records, ctx = method_call(kind, "rng.uniform(0.0, 1.0)")
    low, high, call = records
    assert [low["op"], high["op"]] == ["LOAD_CONST", "LOAD_CONST"]
    assert call["arg_temps"] == [0, low["temp"], high["temp"]]
    assert name_of(ctx, call) == kind + ".uniform"
    assert kind + ".uniform" in list(ctx.const_registry.string_constants)
    assert "KX!" + kind + ".uniform" not in list(ctx.const_registry.string_constants)


def test_keywords_are_compiled_as_written_and_passed_in_parameter_order():
    temps, records, ctx = method_call("KX!Generator", "rng.uniform(high=1.0, low=0.0)")
    high, low, call = records
    pools = ctx.const_registry.float_constants
    assert pools[high["const_index"]] == 1.0 and pools[low["const_index"]] == 0.0
    assert call["arg_temps"] == [0, low["temp"], high["temp"]]


def test_int_arguments_are_fitted_to_float():
    temps, records, ctx = method_call("KX!Generator", "rng.uniform(0, n)")
    call = records[-1]
    low, high = call["arg_temps"][1:]
    assert ctx.temp_types[low]["eo_runtime_type"] == "Float"
    assert ctx.temp_types[high]["eo_runtime_type"] == "Float"
    assert any(r["op"] == "CAST" and r["src_temp"] == 1 for r in records)


@pytest.mark.parametrize("text, message", [
    ("rng.random(5)", "Built-in method 'KX!Generator.random' takes no arguments, but 1 were given"),
    ("rng.random(seed=5)", "Built-in method 'KX!Generator.random' takes no arguments, but 1 were given"),
    ("rng.random(1, x=2)", "Built-in method 'KX!Generator.random' takes no arguments, but 2 were given"),
    ("rng.uniform(1.0)", "Missing required argument 'high'. Morvel requires all arguments to be provided "
                         "explicitly for this call."),
    ("rng.uniform(1.0, 2.0, 3.0)", "Too many positional arguments: expected at most 2, got 3."),
    ("rng.uniform(1.0, 2.0, mid=3.0)", "Unknown keyword arguments: mid"),
    ("rng.uniform(1.0, 2.0, z=1.0, b=2.0)", "Unknown keyword arguments: b, z"),
    ("rng.uniform(**kw)", "'Built-in method 'KX!Generator.uniform'' does not support **kwargs"),
    ("rng.normal(0.0, 1.0)", "Unknown method 'normal' on built-in type 'KX!Generator'"),
])
def test_refusals(text, message):
    with pytest.raises(ValueError) as info:
        method_call("KX!Generator", text)
    assert str(info.value) == "In function 'f': " + message


def test_too_many_arguments_are_refused_before_any_is_compiled():
    ctx = make_ctx(params={"rng": generator("KX!Generator")})
    with pytest.raises(ValueError):
        compile_builtin_method_call(expr("rng.uniform(1.0, 2.0, 3.0)"), "KX!Generator", "uniform", 0,
                                    compile_expr_for(ctx), ctx)
    assert list(ctx.blocks) == []


def test_an_argument_of_the_wrong_type_names_its_parameter():
    with pytest.raises(ValueError) as info:
        method_call("KX!KXNativeGenerator", "rng.uniform(rng, 1.0)")
    assert "argument 'low'" in str(info.value)


def _calls_bi(func):
    from kestrix.program import Program

    prog = Program()
    (name,) = prog.compile(func)
    pool = prog._constant_registry.string_constants
    return [(pool[i["builtin_method_name_index"]], list(i["arg_temps"]))
            for b in prog._function_registry.get_instructions(name)["blocks"] for i in b.instructions
            if i["op"] == "CALL_BI"]


def test_methods_of_a_numpy_generator_parameter_end_to_end():
    from . import models as m

    assert _calls_bi(m.numpy_draws) == [("KX!Generator.random", [0]), ("KX!Generator.uniform", [0, 2, 3])]


def test_methods_of_a_native_generator_variable_end_to_end():
    from . import models as m

    calls = _calls_bi(m.native_draws)
    assert [name for name, _ in calls] == ["KX!kestrix.default_rng_i", "KX!KXNativeGenerator.uniform"]
    assert len(calls[1][1]) == 3
