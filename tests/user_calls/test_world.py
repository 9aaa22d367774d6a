"""The world boundary: where a world call may stand, which arguments and
results may cross, fused clone arguments, CALL_SELF and world constructors."""

import pytest

from . import models_world as m
from .harness import Compiled, header, located, refusal

PLACEMENT = ("A @separate_world_class method call ('{}') may only appear as a standalone statement or as the "
             "direct right-hand side of an assignment to fresh variable(s). Bind its result to a new variable and "
             "call sync_worlds() before using it.")
MUTABLE_OBJECT = ("Argument '{}' of {} is a MUTABLE object ('{}') crossing a @separate_world_class boundary. Changes "
                  "to it would not be reflected across the boundary (unlike CPython reference semantics), so only "
                  "deeply-const objects, bundles (all-Final dataclasses of primitives/ndarrays) or freshly cloned "
                  "values may cross: pass clone(...) of it.")
MUTABLE_LIST = ("Argument '{}' of {} is a MUTABLE list crossing a @separate_world_class boundary. Changes to it "
                "would not be reflected across the boundary (unlike CPython reference semantics), so only "
                "deeply-const lists, freshly cloned values (pass clone(...) of it) or a literal empty list [] may "
                "cross.")


def world_calls(c: Compiled, name: str) -> list[str]:
    return [c.callee(r) for r in c.calls(name)]


def test_a_world_call_as_a_statement_or_assignment_is_a_plain_call():
    c = Compiled(m.as_statement)
    assert c.ops("as_statement$Sim") == ["LOAD_CONST", "CALL", "RETURN"]
    c = Compiled(m.as_assignment)
    assert c.ops("as_assignment$Sim") == ["LOAD_CONST", "CALL", "MOVE_WORLD_RESULT", "SYNC_WORLDS", "RETURN"]


@pytest.mark.parametrize("func, method", [
    (m.in_expression, "Sim.step"),
    (m.as_argument, "Sim.step"),
    (m.as_assigned_argument, "Sim.step"),
    (m.nested_world_call, "Sim.step"),
    (m.chained_on_result, "Sim.returns_state"),
    (m.overloaded_world_misplaced, "Sim.over"),
])
def test_placement_refusals(func, method):
    err = refusal(func)
    assert located(err, func, PLACEMENT.format(method)), header(err)


def test_a_call_through_the_methods_own_self_is_call_self():
    c = Compiled(m.self_call)
    records = c.calls("Sim.self_call$l1_Float")
    assert [r["op"] for r in records] == ["CALL_SELF", "CALL_SELF"]
    assert [c.callee(r) for r in records] == ["Sim.take_list$l1_Float", "Sim.step$Float"]
    # A mutable list passes through self without the gate.
    assert records[0]["arg_temps"] == [0, 1]


def test_a_call_on_another_world_object_inside_a_method_is_a_world_call():
    c = Compiled(m.other_call)
    (call,) = c.calls("Sim.other_call$Sim")
    assert call["op"] == "CALL" and call["arg_temps"][0] == 1


def test_a_free_function_with_a_parameter_named_self_makes_a_world_call():
    c = Compiled(m.free_function_with_self)
    assert [r["op"] for r in c.calls("free_function_with_self$Sim")] == ["CALL"]


def test_overloaded_world_methods_are_refused():
    err = refusal(m.overloaded_world)
    assert located(err, m.overloaded_world, "Overloaded (union-parameter) methods are not supported on "
                                            "@separate_world_class types (call 'Sim.over')."), header(err)


# ---- arguments ------------------------------------------------------------------------


@pytest.mark.parametrize("func, name", [
    (m.fused_clone, "fused_clone$Sim$State"),
    (m.fused_clone_keyword, "fused_clone_keyword$Sim$State"),
    (m.fused_clone_through_module, "fused_clone_through_module$Sim$State"),
])
def test_a_clone_argument_is_fused_into_the_boundary_copy(func, name):
    c = Compiled(func)
    assert c.ops(name) == ["LOAD_CONST", "CALL", "RETURN"]
    assert c.calls(name)[0]["arg_temps"][:2] == [0, 1]


def test_a_clone_is_compiled_in_place_when_another_argument_holds_a_call():
    c = Compiled(m.clone_with_call_in_another_argument)
    name = "clone_with_call_in_another_argument$Sim$State"
    ops = c.ops(name)
    assert ops[0] == "CALL_BI" and ops[-2:] == ["CALL", "RETURN"]
    clone_temp = c.records(name)[0]["result_temps"][0]
    assert c.calls(name)[0]["arg_temps"][1] == clone_temp


@pytest.mark.parametrize("func, name", [
    (m.cloned_const_array, "cloned_const_array$Sim$c_nd_float64_r1"),
    (m.clone_reaching_a_const_array, "clone_reaching_a_const_array$Sim$WithConstArray"),
])
def test_a_clone_of_a_const_array_is_fused_like_any_other(func, name):
    # A const array changes on neither side, so sharing it cannot be told
    # from copying it: the boundary copy stands for the clone.
    c = Compiled(func)
    assert c.ops(name) == ["CALL", "RETURN"]
    assert c.calls(name)[0]["arg_temps"] == [0, 1]


@pytest.mark.parametrize("func, name, load, dtype", [
    (m.clone_of_changeable_array, "clone_of_changeable_array$Sim$nd_float64_r1", [], "float64"),
    (m.clone_of_changeable_array_by_keyword, "clone_of_changeable_array_by_keyword$Sim$nd_float64_r1", [], "float64"),
    (m.clone_of_changeable_field, "clone_of_changeable_field$Sim$WithArray", ["LOAD_FIELD"], "float64"),
    (m.clone_of_changeable_int_array, "clone_of_changeable_int_array$Sim$nd_int64_r1", [], "int64"),
])
def test_a_clone_of_a_changeable_array_for_a_const_parameter_is_a_real_clone(func, name, load, dtype):
    # Handed on as it is, the array would not fit the const parameter: the
    # clone is compiled, and its fresh result is the const argument.
    c = Compiled(func)
    assert c.ops(name) == load + ["CALL_BI", "CALL", "RETURN"]
    clone_record = c.records(name)[len(load)]
    assert c.string(clone_record["builtin_method_name_index"]) == "KX!clone_nd"
    source, = clone_record["arg_temps"]
    result, = clone_record["result_temps"]
    assert c.type(name, source) == f"Object(KX!NDArray[{dtype}, rank=1])"
    assert c.type(name, result) == f"const Object(KX!NDArray[{dtype}, rank=1])"
    (call,) = c.calls(name)
    assert c.callee(call) == ("Sim.take_const_ints$c_nd_int64_r1" if dtype == "int64"
                              else "Sim.take_const_array$c_nd_float64_r1")
    assert call["arg_temps"] == [0, result]


def test_a_clone_of_a_changeable_array_for_a_world_constructor_is_a_real_clone():
    c = Compiled(m.clone_of_changeable_array_to_constructor)
    name = "clone_of_changeable_array_to_constructor$nd_float64_r1"
    clone_record, new, ret = c.records(name)
    assert clone_record == {"op": "CALL_BI", "builtin_method_name_index": clone_record["builtin_method_name_index"],
                            "arg_temps": [0], "result_temps": [1]}
    assert c.string(clone_record["builtin_method_name_index"]) == "KX!clone_nd"
    assert new == {"op": "NEW", "class_name_index": new["class_name_index"], "arg_temps": [1], "temp": 2}
    assert c.string(new["class_name_index"]) == "Grid"
    assert ret == {"op": "RETURN", "temps": [2]}
    assert [c.type(name, t) for t in range(3)] == ["Object(KX!NDArray[float64, rank=1])",
                                                   "const Object(KX!NDArray[float64, rank=1])", "Object(Grid)"]


@pytest.mark.parametrize("func, name, ops, argument_type", [
    (m.cloned_const_list_of_arrays, "cloned_const_list_of_arrays$Sim$c_l1_nd_float64_r1", ["CALL", "RETURN"],
     "const list[Object(KX!NDArray[float64, rank=1])]"),
    (m.cloned_fresh_array, "cloned_fresh_array$Sim", ["LOAD_CONST", "CALL_BI", "CALL", "RETURN"],
     "const Object(KX!NDArray[float64, rank=1])"),
])
def test_a_const_or_fresh_value_for_a_const_parameter_stands_for_its_clone(func, name, ops, argument_type):
    c = Compiled(func)
    assert c.ops(name) == ops
    (call,) = c.calls(name)
    assert c.type(name, call["arg_temps"][1]) == argument_type
    assert "KX!clone" not in [c.string(r["builtin_method_name_index"]) for r in c.records(name) if r["op"] == "CALL_BI"]


def test_a_clone_of_a_literal_holding_a_changeable_array_is_a_real_clone():
    # The literal would fit the const list while sharing the caller's array:
    # the list is cloned, and the clone, a list that can change, does not fit.
    err = refusal(m.cloned_literal_of_changeable_arrays)
    assert located(err, m.cloned_literal_of_changeable_arrays,
                   "Type mismatch for argument 'xs': expected const list[Object(KX!NDArray[float64, rank=1])], "
                   "got list[Object(KX!NDArray[float64, rank=1])]"), header(err)


def test_a_clone_reaching_an_array_is_a_real_clone():
    c = Compiled(m.clone_reaching_an_array)
    name = "clone_reaching_an_array$Sim$WithArray"
    assert c.ops(name) == ["CALL_BI", "CALL", "RETURN"]
    assert c.string(c.records(name)[0]["builtin_method_name_index"]).startswith("KX!clone")


@pytest.mark.parametrize("func", [
    m.empty_list, m.cloned_list, m.const_list, m.const_frozen_list, m.cloned_generator, m.bundle, m.frozen, m.array,
    m.none_argument, m.left_to_default, m.procedure, m.returns_pair,
])
def test_admitted_arguments_and_results(func):
    c = Compiled(func)
    assert [r["op"] for r in c.calls(c.entries[0])] == ["CALL"]


def test_a_fused_list_clone_passes_the_list_itself():
    c = Compiled(m.cloned_list)
    assert c.ops("cloned_list$Sim$l1_Float") == ["CALL", "RETURN"]


def test_world_results_are_bound_through_move_world_result():
    c = Compiled(m.returns_pair)
    assert c.ops("returns_pair$Sim$nd_float64_r1") == ["CALL", "MOVE_WORLD_RESULT", "MOVE_WORLD_RESULT",
                                                       "SYNC_WORLDS", "RETURN"]


@pytest.mark.parametrize("func, text", [
    (m.mutable_object, MUTABLE_OBJECT.format("s", "world method 'Sim.take'", "State")),
    (m.user_clone_is_no_clone, MUTABLE_OBJECT.format("s", "world method 'Sim.take'", "State")),
    (m.literal_list, MUTABLE_LIST.format("xs", "world method 'Sim.take_list'")),
    (m.list_variable, MUTABLE_LIST.format("xs", "world method 'Sim.take_list'")),
    (m.make_pool_shared, MUTABLE_LIST.format("xs", "world constructor 'Pool'")),
    (m.const_mutable_list,
     "Argument 'xs' of world method 'Sim.take_const_states' is a const list of MUTABLE-class elements ('State') "
     "\u2014 structurally const but not deeply const, so it cannot cross a @separate_world_class boundary. Make the "
     "element class const, or use a mutable list parameter and pass clone(...)."),
    (m.const_generator_list,
     "Argument 'xs' of world method 'Sim.take_const_rngs' is a const list of Generators; Generators cannot cross a "
     "@separate_world_class boundary."),
    (m.cloned_list_with_bundle,
     "Argument 'xs' of world method 'Sim.take_holders' is clone() of a list whose element graph contains a BUNDLE "
     "('Holder'). The boundary copy would SHARE the bundles' arrays while CPython's clone deep-copies them. Pass "
     "bundles as separate direct arguments."),
    (m.generator,
     "Argument 'rng' of world method 'Sim.take_rng' is a Generator crossing a @separate_world_class boundary. A "
     "Generator copied across the boundary diverges from CPython reference semantics \u2014 pass clone(rng) for an "
     "independent copy, or pass an int seed and build the generator inside the world."),
    (m.cloned_bundle,
     "Argument 'b' of world method 'Sim.take_flat' is clone() of a BUNDLE ('Flat'). Bundles cross a "
     "@separate_world_class boundary as-is (immutable shell copies, ndarray backings are SHARED); the fused boundary "
     "copy of a clone() would share the arrays while CPython's clone deep-copies them. Pass the bundle directly, or "
     "clone it into a local first."),
    (m.cloned_holder,
     "Argument 'h' of world method 'Sim.take_holder' is clone() of an object ('Holder') whose graph contains a "
     "BUNDLE. The boundary copy would SHARE the bundle's arrays while CPython's clone deep-copies them. Pass bundles "
     "as separate direct arguments."),
    (m.returns_list,
     "A @separate_world_class method called asynchronously ('Sim.returns_list') can only return primitives "
     "(int/float/bool/enum) or ndarrays; it returns list[Float]. Results flush at sync_worlds() \u2014 return bulk "
     "data through a (shared) ndarray."),
    (m.returns_state,
     "A @separate_world_class method called asynchronously ('Sim.returns_state') can only return primitives "
     "(int/float/bool/enum) or ndarrays; it returns Object(State). Results flush at sync_worlds() \u2014 return bulk "
     "data through a (shared) ndarray."),
])
def test_boundary_refusals(func, text):
    err = refusal(func)
    assert located(err, func, text), header(err)


def test_world_constructors_pass_the_gate():
    assert Compiled(m.make_sim).ops("make_sim") == ["LOAD_CONST", "NEW", "RETURN"]
    c = Compiled(m.make_pool)
    assert c.ops("make_pool$l1_Float") == ["LOAD_CONST", "NEW", "RETURN"]
    assert c.records("make_pool$l1_Float")[1]["arg_temps"] == [1, 0]


def test_a_clone_around_a_number_is_fused_too():
    c = Compiled(m.cloned_int)
    assert c.ops("cloned_int$Sim$State") == ["LOAD_CONST", "CALL", "RETURN"]


def test_a_clone_beyond_the_last_parameter_is_left_to_the_binder():
    err = refusal(m.clone_beyond_parameters)
    assert located(err, m.clone_beyond_parameters, "Too many positional arguments: expected at most 1, got 2."), \
        header(err)


def test_a_parameter_given_twice_counts_as_cloned_and_is_left_to_the_binder():
    # The positional clone marks the parameter cloned, so the gate admits its
    # keyword argument; the binder then refuses the keyword.
    err = refusal(m.both_positional_and_keyword)
    assert located(err, m.both_positional_and_keyword, "Unknown keyword arguments: s"), header(err)
