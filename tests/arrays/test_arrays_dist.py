"""DiscreteDist factories, samplers and producer methods in compiled code."""

import pytest

import arrays_models_dist as m
from arrays_harness import compile_error, compile_fn, error_line_text, error_message
from kestrix.modelling.discrete_dist import DiscreteDist

DIST = {"eo_runtime_type": "Object", "instance_type": "DiscreteDist", "list_level": 0, "eo_can_be_none": False,
        "storage_class": "ssa"}


def registered(program) -> bool:
    return program._dataclass_registry.has_class_by_type(DiscreteDist)


# ---- factories ------------------------------------------------------------------------


def test_a_factory_registers_the_class_on_first_use():
    c = compile_fn(m.poisson_demand)
    assert registered(c.program)
    call = c.call("KX!dist.poisson")
    assert call["args"] == [0]
    assert c.record(call["results"][0]) == DIST


def test_a_second_factory_registers_nothing_more():
    c = compile_fn(m.two_factories)
    assert c.call_names() == ["KX!dist.poisson", "KX!dist.geometric"]
    assert c.program._dataclass_registry.get_canonical_name(DiscreteDist) == "DiscreteDist"


def test_an_int_literal_is_retyped_for_a_float_parameter():
    c = compile_fn(m.int_literal_for_float)
    (arg,) = c.call("KX!dist.poisson")["args"]
    assert c.type(arg) == "Float" and c.constant(arg) == 2.0
    assert "CAST" not in c.ops()


def test_every_scalar_factory_with_its_fitted_arguments():
    c = compile_fn(m.every_scalar_factory)
    assert c.call_names() == ["KX!dist.constant", "KX!dist.geometric_from_prob", "KX!dist.binomial",
                              "KX!dist.negative_binomial", "KX!dist.from_moments", "KX!dist.binomial"]
    nb = c.call("KX!dist.negative_binomial")
    assert [c.type(t) for t in nb["args"]] == ["Float", "Float"]
    last = c.calls()[-1]
    # binomial(k, n): k is the Int count, n is cast to the Float probability.
    cast = c.producer(last["args"][1])
    assert cast["op"] == "CAST" and cast["src_temp"] == 0
    for call in c.calls():
        assert c.record(call["results"][0]) == DIST


def test_least_variance_gives_a_float_and_registers_nothing():
    c = compile_fn(m.least_variance)
    call = c.call("KX!dist.least_variance_for_moment_fit")
    assert call["args"] == [0] and c.type(call["results"][0]) == "Float"
    assert not registered(c.program)


def test_custom_without_offset_loads_a_zero_after_the_array():
    c = compile_fn(m.custom_default_offset)
    assert c.ops()[:2] == ["LOAD_CONST", "CALL_BI"]
    probs, offset = c.call("KX!dist.custom")["args"]
    assert probs == 0 and c.type(offset) == "Int" and c.constant(offset) == 0


def test_custom_with_a_const_array_and_an_offset():
    c = compile_fn(m.custom_with_offset)
    assert c.call("KX!dist.custom")["args"] == [0, 1]


def test_custom_of_a_fresh_array():
    c = compile_fn(m.custom_of_fresh_array)
    ones, custom = c.calls()
    assert custom["args"][0] == ones["results"][0]


# ---- samplers ----------------------------------------------------------------------------


def test_samplers_take_either_generator_last_and_give_an_int():
    c = compile_fn(m.samplers)
    names = ["poisson_sample", "geometric_sample", "geometric_from_prob_sample", "binomial_sample",
             "negative_binomial_sample", "from_moments_sample"]
    assert c.call_names() == ["KX!dist." + n for n in names]
    generators = [call["args"][-1] for call in c.calls()]
    assert generators == [0, 1, 0, 1, 0, 1]
    assert [c.type(call["results"][0]) for call in c.calls()] == ["Int"] * 6
    assert c.call("KX!dist.binomial_sample")["args"][:2] == [3, 4]


def test_a_sampler_alone_leaves_the_class_unregistered():
    c = compile_fn(m.sampler_only)
    assert not registered(c.program)


# ---- producers --------------------------------------------------------------------------------


def test_producer_methods_are_backend_calls():
    c = compile_fn(m.combine_all)
    assert c.call_names() == ["KX!dist.add", "KX!dist.mix", "KX!dist.take_maximum_with", "KX!dist.invert"]
    add, mix, take, inv = c.calls()
    assert add["args"] == [0, 1]
    assert mix["args"] == [0, 1, 2]
    moves = {i["src_temp"]: i["temp"] for i in c.instructions() if i["op"] == "MOVE"}
    assert take["args"] == [moves[add["results"][0]], 3]
    assert inv["args"] == [moves[take["results"][0]]]
    for call in c.calls():
        assert c.record(call["results"][0]) == DIST
    assert "CALL" not in c.ops()


def test_mix_retypes_an_int_weight_literal():
    c = compile_fn(m.mix_int_literal)
    weight = c.call("KX!dist.mix")["args"][2]
    assert c.type(weight) == "Float" and c.constant(weight) == 1.0


def test_mix_computes_its_arguments_in_source_order():
    c = compile_fn(m.mix_in_source_order)
    reads = [i for i in c.instructions() if i["op"] == "LIST_GET"]
    # ds[0] (receiver), ds[1] (other), then ws[0] (weight).
    assert [r["list_temp"] for r in reads] == [0, 0, 1]
    receiver, other, weight = (r["temp"] for r in reads)
    assert c.call("KX!dist.mix")["args"] == [receiver, other, weight]


def test_a_distribution_built_in_the_body_is_combined():
    c = compile_fn(m.built_then_combined)
    assert c.call_names() == ["KX!dist.poisson", "KX!dist.constant", "KX!dist.add", "KX!dist.invert"]


@pytest.mark.parametrize("func", [m.other_class_add, m.other_class_add_with_dist_registered])
def test_another_class_with_a_producer_name_takes_the_method_path(func):
    c = compile_fn(func)
    (call,) = [i for i in c.instructions() if i["op"] == "CALL"]
    assert "KX!dist.add" not in c.call_names()


@pytest.mark.parametrize("func, method", [(m.optional_invert, "invert"),
                                          (m.optional_take_maximum, "take_maximum_with")])
def test_a_noneable_receiver_of_take_maximum_or_invert_takes_the_method_path(func, method):
    message = error_message(func)
    assert message.startswith(f"Cannot call method 'DiscreteDist.{method}' on a possibly-None")


# ---- refusals ---------------------------------------------------------------------------------------


def test_a_refused_factory_keeps_the_registration():
    import ast

    from kestrix.interpreter.ast_extraction import extract_function_source_and_ast
    from kestrix.interpreter.constant_registry import ConstantRegistry
    from kestrix.interpreter.control_flow_context import ControlFlowContext
    from kestrix.interpreter.dataclass_registry import DataclassRegistry
    from kestrix.interpreter.expressions.call_dist_builtins import compile_dist_factory_call
    from kestrix.interpreter.function_registry import FunctionRegistry

    func_ast, lines, filename = extract_function_source_and_ast(m.poisson_two_arguments)
    (node,) = [n for n in ast.walk(func_ast) if isinstance(n, ast.Call)]
    classes = DataclassRegistry()
    ctx = ControlFlowContext(
        param_name_to_temp={}, num_params=0, signature={"inputs": [], "outputs": [], "validated_defaults": []},
        dataclass_registry=classes, func_name="poisson_two_arguments", const_registry=ConstantRegistry(),
        source_lines=lines, filename=filename, function_signatures=FunctionRegistry(),
    )
    ctx.initialize_compile_info_for_parameters()
    ctx.initialize_root_scope()
    with pytest.raises(ValueError) as info:
        compile_dist_factory_call(node, "dist.poisson", lambda n: [], None, None, None, None, None, None, None, ctx)
    assert str(info.value).splitlines()[0].endswith("Built-in 'dist.poisson' expects 1 argument(s), got 2")
    assert classes.has_class_by_type(DiscreteDist)


STATEMENT_ONLY = ("Expressions like list.append() and list.sort() don't return a value and can only be used as "
                  "statements in Morvel compiled code.")
RNG = ("expects a random generator as last argument (np.random.default_rng(...) or kestrix.default_rng(...)), "
       "got ")
CUSTOM_ARRAY = "DiscreteDist.custom expects a rank-1 float64 ndarray as first argument, got "


@pytest.mark.parametrize("func, message", [
    (m.poisson_keyword, "Built-in 'dist.poisson' does not support keyword arguments"),
    (m.nb_sample_float_count, "Type mismatch: expected Int, got Float"),
    (m.moments_sample_count, "'dist.from_moments_sample' expects 3 arguments (parameters plus rng), got 2"),
    (m.sample_keyword, "'dist.poisson_sample' does not support keyword arguments in compiled code"),
    (m.sample_missing_rng, "'dist.poisson_sample' expects 2 arguments (parameters plus rng), got 1"),
    (m.sample_int_as_rng, "'dist.binomial_sample' " + RNG + "Int"),
    (m.sample_list_as_rng, "'dist.poisson_sample' " + RNG + "list[Object(KX!Generator)]"),
    (m.sample_kwargs, "'Built-in 'dist.poisson_sample'' does not support **kwargs"),
    (m.sample_procedure_argument,
     "Cannot use statement-only expression in Argument 1 to 'dist.poisson_sample'. " + STATEMENT_ONLY),
    (m.sample_two_valued_argument, "Argument 1 to 'dist.poisson_sample' requires single value, but got 2 value(s)"),
    (m.sample_procedure_rng,
     "Cannot use statement-only expression in Argument 2 to 'dist.poisson_sample'. " + STATEMENT_ONLY),
    (m.custom_keyword,
     "DiscreteDist.custom does not support keyword arguments in compiled code (pass offset positionally)"),
    (m.custom_none, "DiscreteDist.custom expects 1 or 2 arguments, got 0"),
    (m.custom_three, "DiscreteDist.custom expects 1 or 2 arguments, got 3"),
    (m.custom_list, CUSTOM_ARRAY + "list[Float]"),
    (m.custom_rank2, CUSTOM_ARRAY + "Object(KX!NDArray[float64, rank=2])"),
    (m.custom_float32, CUSTOM_ARRAY + "Object(KX!NDArray[float32, rank=1])"),
    (m.custom_int64, CUSTOM_ARRAY + "Object(KX!NDArray[int64, rank=1])"),
    (m.custom_float_offset, "Type mismatch: expected Int, got Float"),
    (m.custom_procedure_offset,
     "Cannot use statement-only expression in Argument 2 to 'dist.custom'. " + STATEMENT_ONLY),
    (m.custom_kwargs, "'Built-in 'dist.custom'' does not support **kwargs"),
    (m.take_maximum_float, "Type mismatch: expected Int, got Float"),
    (m.invert_with_argument, "DiscreteDist.invert expects 0 argument(s), got 1"),
    (m.add_without_argument, "DiscreteDist.add expects 1 argument(s), got 0"),
    (m.add_with_keyword, "DiscreteDist.add does not support keyword arguments in compiled code"),
    (m.add_int, "DiscreteDist.add expects a (non-None) DiscreteDist argument, got Int"),
    (m.add_optional, "DiscreteDist.add expects a (non-None) DiscreteDist argument, got Object(DiscreteDist?)"),
    (m.add_list, "DiscreteDist.add expects a (non-None) DiscreteDist argument, got list[Object(DiscreteDist)]"),
    (m.optional_add, "DiscreteDist.add requires a receiver that cannot be None (Optional[DiscreteDist] receivers are "
                     "not supported)"),
    (m.optional_add_no_argument, "DiscreteDist.add requires a receiver that cannot be None (Optional[DiscreteDist] "
                                 "receivers are not supported)"),
    (m.optional_mix, "DiscreteDist.mix requires a receiver that cannot be None (Optional[DiscreteDist] receivers are "
                     "not supported)"),
    (m.mix_bad_weight_and_other, "Type mismatch: expected Float, got list[Float]"),
    (m.add_procedure, "Cannot use statement-only expression in Argument 1 to 'DiscreteDist.add'. " + STATEMENT_ONLY),
    (m.mix_procedure_weight,
     "Cannot use statement-only expression in Argument 2 to 'DiscreteDist.mix'. " + STATEMENT_ONLY),
    (m.take_maximum_two_values,
     "Argument 1 to 'DiscreteDist.take_maximum_with' requires single value, but got 2 value(s)"),
    (m.mix_kwargs, "DiscreteDist.mix does not support keyword arguments in compiled code"),
])
def test_dist_refusals(func, message):
    assert error_message(func) == message


def test_argument_refusals_point_at_the_argument():
    assert error_line_text(m.sample_int_as_rng) == "    return DiscreteDist.binomial_sample(10, 0.5, 7)"
    assert "line 2:" in str(compile_error(m.add_int)).splitlines()[0]
