"""Random-generator creators, re-seeding and seed combination."""

import pytest

import arrays_models_generators as m
from arrays_harness import compile_fn, error_line_text, error_message

GEN = {"eo_runtime_type": "Object", "instance_type": "KX!Generator", "list_level": 0, "eo_can_be_none": False,
       "storage_class": "ssa"}
NATIVE = {**GEN, "instance_type": "KX!KXNativeGenerator"}


@pytest.mark.parametrize("func", [m.numpy_int_seed, m.numpy_keyword_seed])
def test_numpy_creator_with_an_int_seed(func):
    c = compile_fn(func)
    assert c.ops() == ["CALL_BI"]
    (call,) = c.calls()
    assert call["name"] == "KX!numpy.random.default_rng_i" and call["args"] == [0]
    assert c.record(call["results"][0]) == GEN


def test_numpy_creator_with_a_list_seed():
    c = compile_fn(m.numpy_list_seed)
    (new_list,) = [i for i in c.instructions() if i["op"] == "NEW_LIST"]
    assert c.call("KX!numpy.random.default_rng_li")["args"] == [new_list["temp"]]
    assert c.call_names() == ["KX!numpy.random.default_rng_li"]
    assert compile_fn(m.numpy_list_variable_seed).call("KX!numpy.random.default_rng_li")["args"] == [0]


def test_native_creator_takes_a_bool_seed_as_it_is():
    c = compile_fn(m.native_bool_seed)
    assert c.ops() == ["CALL_BI"]
    call = c.call("KX!kestrix.default_rng_i")
    assert call["args"] == [0]
    assert c.record(call["results"][0]) == NATIVE
    assert compile_fn(m.native_int_seed).call("KX!kestrix.default_rng_i")["args"] == [0]


def test_two_creators_make_two_instructions_with_one_pooled_name():
    c = compile_fn(m.two_creators_same_seed)
    first, second = c.calls()
    assert first["name"] == second["name"] == "KX!numpy.random.default_rng_i"
    assert first["results"] != second["results"]
    assert c.strings().count("KX!numpy.random.default_rng_i") == 1


@pytest.mark.parametrize("func, name", [(m.reseed_numpy, "KX!reseed_np"), (m.reseed_native, "KX!reseed_kx")])
def test_reseed_emits_one_call_with_a_dummy_float_result(func, name):
    c = compile_fn(func)
    (call,) = c.calls()
    assert call["name"] == name
    assert call["args"][0] == 0 and len(call["args"]) == 2
    (dummy,) = call["results"]
    assert c.type(dummy) == "Float" and c.record(dummy)["storage_class"] == "ssa"


def test_reseed_passes_a_bool_seed_unconverted():
    c = compile_fn(m.reseed_bool)
    assert c.ops() == ["CALL_BI"]
    assert c.call("KX!reseed_np")["args"] == [0, 1]


def test_combine_seeds_takes_a_bool_as_an_int():
    c = compile_fn(m.combine)
    assert "CAST" not in c.ops()
    call = c.call("KX!combine_seeds")
    assert len(call["args"]) == 5 and call["args"][0] == 0 and call["args"][2:4] == [1, 2]
    assert c.type(call["results"][0]) == "Int"


def test_reseed_in_a_simulation_step():
    c = compile_fn(m.reseed_then_draw)
    assert c.call_names() == ["KX!numpy.random.default_rng_i", "KX!combine_seeds", "KX!reseed_np",
                              "KX!Generator.choice_i"]


SEED_ERR = "Built-in 'numpy.random.default_rng' only supports seed as int or list[int], got "


@pytest.mark.parametrize("func, message", [
    (m.numpy_no_seed, "Built-in 'numpy.random.default_rng' missing required argument: 'seed'"),
    (m.numpy_bool_seed, SEED_ERR + "Bool"),
    (m.numpy_float_seed, SEED_ERR + "Float"),
    (m.numpy_nested_seed, SEED_ERR + "list[list[Int]]"),
    (m.numpy_bool_list_seed, SEED_ERR + "list[Bool]"),
    (m.numpy_none_seed, SEED_ERR + "Object(KX!NoneType)"),
    (m.native_list_seed, "Built-in 'kestrix.default_rng' only supports an int seed, got list[Int]"),
    (m.numpy_two_seeds,
     "Built-in 'numpy.random.default_rng' expects required argument 'seed' (exactly 1 positional argument), got 2"),
    (m.native_seed_twice, "Built-in 'kestrix.default_rng' got multiple values for argument 'seed'"),
    (m.numpy_unknown_keyword,
     "Built-in 'numpy.random.default_rng' got unexpected keyword argument 's'. Only 'seed' are supported."),
    (m.numpy_unknown_keywords_sorted,
     "Built-in 'numpy.random.default_rng' got unexpected keyword argument 'b'. Only 'seed' are supported."),
    (m.numpy_procedure_seed,
     "Cannot use statement-only expression in argument 'seed' to 'numpy.random.default_rng'. Expressions like "
     "list.append() and list.sort() don't return a value and can only be used as statements in Morvel compiled "
     "code."),
    (m.numpy_kwargs_seed, "'numpy.random.default_rng' does not support **kwargs"),
])
def test_creator_refusals(func, message):
    assert error_message(func) == message


@pytest.mark.parametrize("func, message", [
    (m.reseed_float, "kestrix.reseed() seed must be an int, got Float"),
    (m.reseed_list, "kestrix.reseed() seed must be an int, got list[Int]"),
    (m.reseed_not_a_generator, "kestrix.reseed() requires a generator as first argument, got Int"),
    (m.reseed_one_argument, "Built-in 'kestrix.reseed' expects 2 arguments (rng, seed), got 1"),
    (m.reseed_three_arguments, "Built-in 'kestrix.reseed' expects 2 arguments (rng, seed), got 3"),
    (m.reseed_keyword, "Built-in 'kestrix.reseed' does not support keyword arguments"),
    (m.reseed_kwargs, "'Built-in 'kestrix.reseed'' does not support **kwargs"),
    (m.reseed_procedure_seed,
     "Cannot use statement-only expression in Argument 2 to 'kestrix.reseed'. Expressions like list.append() and "
     "list.sort() don't return a value and can only be used as statements in Morvel compiled code."),
    (m.reseed_two_valued_seed, "Argument 2 to 'kestrix.reseed' requires single value, but got 2 value(s)"),
    (m.reseed_procedure_rng, "Cannot determine type of rng argument to kestrix.reseed()"),
    (m.reseed_list_of_generators,
     "kestrix.reseed() requires a generator as first argument, got list[Object(KX!Generator)]"),
    (m.reseed_as_argument,
     "Cannot use statement-only expression in Cast function float(). Expressions like list.append() and "
     "list.sort() don't return a value and can only be used as statements in Morvel compiled code."),
    (m.combine_four, "Built-in 'combine_seeds' expects 5 argument(s), got 4"),
    (m.combine_keywords, "Built-in 'combine_seeds' does not support keyword arguments"),
    (m.combine_float, "Type mismatch: expected Int, got Float"),
])
def test_seed_refusals(func, message):
    assert error_message(func) == message


def test_reseed_yields_no_value_like_time_sleep():
    message = ("Expression must return exactly 1 value(s), but got 0 value(s). This expression returns nothing "
               "(void). Cannot assign void result to a variable.")
    assert error_message(m.reseed_as_value) == message
    assert error_message(m.sleep_as_value) == message
    assert error_line_text(m.reseed_as_value) == "    x = reseed(g, 1)"


def test_reseed_seed_errors_point_at_the_seed():
    assert error_line_text(m.reseed_float) == "    reseed(g, 2.5)"
