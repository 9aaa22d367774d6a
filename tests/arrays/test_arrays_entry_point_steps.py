"""The inner steps of the array, generator and distribution compilers called on
their own from the host: the reduction emitter, the numpy generator creator,
choice's one-temp rule and the sampler and custom binders, and what each says
of an argument the callback left without a type."""

import ast

import pytest

from kestrix.interpreter.expressions import call_dist_builtins as dist
from kestrix.interpreter.expressions import call_generator_choice as choice
from kestrix.interpreter.expressions import call_math_builtins as math_builtins
from kestrix.interpreter.expressions import call_numpy_builtins as numpy_builtins

INT = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
FLOAT = {**INT, "eo_runtime_type": "Float"}
GEN = {**INT, "eo_runtime_type": "Object", "instance_type": "KX!Generator"}
NATIVE = {**GEN, "instance_type": "KX!KXNativeGenerator"}


def nd(dtype, rank=1):
    return {**INT, "eo_runtime_type": "Object", "instance_type": "KX!NDArray", "ndarray_dtype": dtype,
            "ndarray_rank": rank}


def context(params):
    """A context whose parameters are temps 0.. of the given {name: type}."""
    from kestrix.interpreter.constant_registry import ConstantRegistry
    from kestrix.interpreter.control_flow_context import ControlFlowContext
    from kestrix.interpreter.dataclass_registry import DataclassRegistry
    from kestrix.interpreter.function_registry import FunctionRegistry

    ctx = ControlFlowContext(
        param_name_to_temp={name: i for i, name in enumerate(params)}, num_params=len(params),
        signature={"inputs": list(params.values()), "outputs": [], "validated_defaults": []},
        dataclass_registry=DataclassRegistry(), func_name="f", const_registry=ConstantRegistry(),
        source_lines=None, filename=None, function_signatures=FunctionRegistry(),
    )
    ctx.temp_types = {i: {**t, "storage_class": "parameter"} for i, t in enumerate(params.values())}
    ctx.initialize_compile_info_for_parameters()
    ctx.initialize_root_scope()
    return ctx


def call(source):
    return ast.parse(source).body[0].value


def names(ctx):
    """A callback that compiles a bare name into its parameter temp."""
    index = dict(ctx.param_name_to_temp)
    return lambda node: [index[node.id]]


def untyped(ctx):
    """A callback whose temps have no recorded type."""
    return lambda node: [ctx.get_temp()]


def message(info):
    return str(info.value).splitlines()[0].split(": ", 1)[1]


def pooled(ctx, index):
    return list(ctx.const_registry.string_constants)[index]


# ---- the reduction emitter ----------------------------------------------------------------

@pytest.mark.parametrize("op, dtype, name, result", [
    ("sum", "bool_", "KX!numpy.sum_bool", "Int"),
    ("mean", "int64", "KX!numpy.mean_i64", "Float"),
    ("max", "float32", "KX!numpy.max_f32", "Float"),
    ("count_nonzero", "float64", "KX!numpy.count_nonzero_f64", "Int"),
])
def test_reduction_emitter_emits_one_call_on_the_array(op, dtype, name, result):
    ctx = context({"x": nd(dtype, 2)})
    (r,) = numpy_builtins._emit_ndarray_reduction(op, 0, None, "numpy." + op, ctx.get_temp, None, ctx.temp_types,
                                                  None, "f", None, None, ctx)
    assert ctx.temp_types[r] == {**INT, "eo_runtime_type": result, "storage_class": "ssa"}
    (ins,) = ctx.current_block.instructions
    assert pooled(ctx, ins["builtin_method_name_index"]) == name
    assert ins["arg_temps"] == [0] and ins["result_temps"] == [r]


def test_reduction_emitter_checks_its_operand():
    ctx = context({"xs": {**FLOAT, "list_level": 1}})
    with pytest.raises(ValueError) as info:
        numpy_builtins._emit_ndarray_reduction("sum", 0, None, "numpy.ndarray.sum", ctx.get_temp, None,
                                               ctx.temp_types, None, "f", None, None, ctx)
    assert message(info) == "Built-in 'numpy.ndarray.sum' requires ndarray argument 'a', got list[Float]"


# ---- the numpy generator creator ------------------------------------------------------------

def test_default_rng_step_compiles_the_seed():
    ctx = context({"s": INT, "ss": {**INT, "list_level": 1}})
    for source, suffix in (("np.random.default_rng(s)", "_i"), ("np.random.default_rng(seed=ss)", "_li")):
        (r,) = numpy_builtins._compile_default_rng_call(call(source), "numpy.random.default_rng", names(ctx), None,
                                                        None, None, None, "f", None, None, ctx)
        assert ctx.temp_types[r] == {**GEN, "storage_class": "ssa"}
        assert "KX!numpy.random.default_rng" + suffix in list(ctx.const_registry.string_constants)


def test_default_rng_step_refuses_a_bool_seed():
    ctx = context({"b": {**INT, "eo_runtime_type": "Bool"}})
    with pytest.raises(ValueError) as info:
        numpy_builtins._compile_default_rng_call(call("np.random.default_rng(b)"), "numpy.random.default_rng",
                                                 names(ctx), None, None, None, None, "f", None, None, ctx)
    assert message(info) == "Built-in 'numpy.random.default_rng' only supports seed as int or list[int], got Bool"


# ---- choice's one-temp rule -------------------------------------------------------------------

@pytest.mark.parametrize("temps, count", [([], "0"), ([1, 2], "2"), (None, "non-list"), ((3,), "non-list")])
def test_single_temp_refuses_every_other_count(temps, count):
    ctx = context({"g": GEN})
    with pytest.raises(ValueError) as info:
        choice._single_temp(temps, call("g.choice(x)"), ctx)
    assert message(info) == f"Generator.choice(): argument must yield exactly one value, got {count}"


def test_single_temp_gives_the_only_temp():
    assert choice._single_temp([4], call("g.choice(x)"), context({"g": GEN})) == 4


# ---- the sampler and custom binders ------------------------------------------------------------

def test_sampler_binder_fits_parameters_then_takes_the_generator():
    ctx = context({"g": NATIVE, "n": INT, "p": FLOAT})
    temps = dist._bind_sampler_arguments(dist._SAMPLER_PARAMS["binomial_sample"], call("D.binomial_sample(n, p, g)"),
                                         names(ctx), ctx, "f", None, None, "dist.binomial_sample")
    assert temps == [1, 2, 0]


def test_sampler_binder_fits_with_a_cast_and_reports_its_count():
    ctx = context({"g": GEN, "n": INT})
    (mean, rng) = dist._bind_sampler_arguments([dist._FLOAT], call("D.poisson_sample(n, g)"), names(ctx), ctx, "f",
                                               None, None, "dist.poisson_sample")
    assert rng == 0 and mean not in (0, 1) and ctx.temp_types[mean]["eo_runtime_type"] == "Float"
    with pytest.raises(ValueError) as info:
        dist._bind_sampler_arguments([dist._FLOAT], call("D.poisson_sample(n)"), names(ctx), ctx, "f", None, None,
                                     "dist.poisson_sample")
    assert message(info) == "'dist.poisson_sample' expects 2 arguments (parameters plus rng), got 1"


def names_or_constants(ctx):
    from kestrix.interpreter.expression_compiler import compile_expression

    by_name = names(ctx)
    return lambda node: by_name(node) if isinstance(node, ast.Name) else compile_expression(node, ctx)


def test_custom_binder_gives_the_array_and_a_zero_offset():
    ctx = context({"p": nd("float64")})
    (probs, offset) = dist._bind_custom_arguments(call("D.custom(p)"), names_or_constants(ctx), ctx, "f", None,
                                                  None, "dist.custom")
    assert probs == 0 and ctx.temp_types[offset]["eo_runtime_type"] == "Int"
    (load,) = ctx.current_block.instructions
    assert load["op"] == "LOAD_CONST" and load["temp"] == offset
    assert ctx.const_registry.int_constants[load["const_index"]] == 0


def test_custom_binder_fits_a_given_offset():
    ctx = context({"p": nd("float64"), "k": {**INT, "eo_runtime_type": "Bool"}, "x": FLOAT})
    assert dist._bind_custom_arguments(call("D.custom(p, k)"), names(ctx), ctx, "f", None, None,
                                       "dist.custom") == [0, 1]
    with pytest.raises(ValueError) as info:
        dist._bind_custom_arguments(call("D.custom(p, x)"), names(ctx), ctx, "f", None, None, "dist.custom")
    assert message(info) == "Type mismatch: expected Int, got Float"


# ---- arguments the callback left untyped ----------------------------------------------------------

@pytest.mark.parametrize("source, run, expected", [
    ("reseed(g, s)",
     lambda node, ce, ctx: math_builtins.compile_reseed_call(node, ce, None, None, None, None, "f", None, None, ctx),
     "Cannot determine type of seed argument to kestrix.reseed()"),
    ("D.custom(s)",
     lambda node, ce, ctx: dist.compile_dist_factory_call(node, "dist.custom", ce, None, None, None, None, "f", None,
                                                          None, ctx),
     "DiscreteDist.custom expects a rank-1 float64 ndarray as first argument, got unknown"),
    ("D.poisson_sample(1.0, s)",
     lambda node, ce, ctx: dist.compile_dist_factory_call(node, "dist.poisson_sample", ce, None, None, None, None,
                                                          "f", None, None, ctx),
     "'dist.poisson_sample' expects a random generator as last argument (np.random.default_rng(...) or "
     "kestrix.default_rng(...)), got unknown"),
    ("g.choice(s)",
     lambda node, ce, ctx: choice.compile_generator_choice_call(node, "KX!Generator", 0, ce, ctx),
     "Generator.choice(): cannot determine the type of 'a'"),
    ("g.choice(5, p=s)",
     lambda node, ce, ctx: choice.compile_generator_choice_call(node, "KX!Generator", 0, ce, ctx),
     "Generator.choice(): cannot determine the type of 'p'"),
])
def test_an_untyped_argument_is_refused_with_a_message(source, run, expected):
    ctx = context({"g": GEN})
    typed = {"g": 0}

    def compile_expr(node):
        if isinstance(node, ast.Name) and node.id in typed:
            return [typed[node.id]]
        if isinstance(node, ast.Constant):
            t = ctx.get_temp()
            ctx.temp_types[t] = dict(FLOAT if isinstance(node.value, float) else INT)
            return [t]
        return [ctx.get_temp()]

    with pytest.raises(ValueError) as info:
        run(call(source), compile_expr, ctx)
    assert message(info) == expected


@pytest.mark.parametrize("entry", [numpy_builtins._extract_ndarray_arg_type,
                                   numpy_builtins._infer_dtype_name_from_scalar_temp])
def test_a_temp_type_map_that_is_no_mapping_is_refused(entry):
    with pytest.raises(ValueError, match="temp_types must be a mapping of temp to type record, got list"):
        entry(0, [INT], "f", None, None, None, "numpy.full")


@pytest.mark.parametrize("source, run, expected", [
    ("monotonic()",
     lambda node, ce, ctx: math_builtins.compile_monotonic_call(node, ce, None, None, None, None, "f", None, None,
                                                                ctx),
     "Cannot use statement-only expression in Dummy operand of 'kestrix.monotonic'."),
    ("eq_guard_enter()",
     lambda node, ce, ctx: math_builtins.compile_eq_guard_call(node, "kestrix.eq_guard_enter", ce, None, None, None,
                                                               None, "f", None, None, ctx),
     "Cannot use statement-only expression in Dummy operand of 'kestrix.eq_guard_enter'."),
    ("D.custom(p)",
     lambda node, ce, ctx: dist.compile_dist_factory_call(node, "dist.custom", ce, None, None, None, None, "f", None,
                                                          None, ctx),
     "Cannot use statement-only expression in Default offset of 'dist.custom'."),
])
def test_a_synthesized_constant_without_a_value_is_refused(source, run, expected):
    # A host callback that compiles the constant the compiler makes for itself
    # (the 0.0 operand, the default offset) into no value.
    ctx = context({"p": nd("float64")})
    compile_expr = lambda node: [0] if isinstance(node, ast.Name) else []  # noqa: E731
    with pytest.raises(ValueError) as info:
        run(call(source), compile_expr, ctx)
    assert message(info).startswith(expected)


@pytest.mark.parametrize("result, count", [(None, "non-list"), ((5,), "non-list"), ([], "0")])
def test_choice_counts_what_the_callback_gave_for_a(result, count):
    ctx = context({"g": GEN})
    seen = []

    def compile_expr(node):
        seen.append(node)
        return result

    with pytest.raises(ValueError) as info:
        choice.compile_generator_choice_call(call("g.choice(xs)"), "KX!Generator", 0, compile_expr, ctx)
    assert message(info) == f"Generator.choice(): argument must yield exactly one value, got {count}"
    assert len(seen) == 1
