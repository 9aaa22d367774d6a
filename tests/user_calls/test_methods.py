"""Method calls on user dataclasses: the receiver first and unfitted, methods
registered as "Class.method" on first use, overload sets dispatched on exact
argument types, and the refusals of the method road."""

import pytest

from kestrix.program import Program

from . import models_methods as m
from .harness import Compiled, Recorder, compile_alone, header, located, message, refusal


def test_a_receiver_only_method_is_registered_under_the_plain_qualified_name():
    c = Compiled(m.call_norm)
    assert c.names() == ["call_norm$Point", "Point.norm"]
    assert c.records("call_norm$Point")[0] == {
        "op": "CALL", "func_index": c.index("Point.norm"), "arg_temps": [0], "result_temps": [1]}
    assert c.type("call_norm$Point", 1) == "Float"


def test_the_resolver_is_asked_once_for_a_method_it_does_not_know():
    program = Program()
    recorder = Recorder(program, m.call_norm)
    compile_alone(m.call_norm, recorder, program)
    assert recorder.calls == ["Point.norm"]
    # Known now: a second compile asks nothing.
    compile_alone(m.call_norm, recorder, program)
    assert recorder.calls == ["Point.norm"]


def test_an_argument_is_fitted_to_the_single_variant_of_the_method():
    c = Compiled(m.call_scale)
    assert c.ops("call_scale$Point$Int") == ["CAST", "CALL", "RETURN"]
    call = c.calls("call_scale$Point$Int")[0]
    assert c.callee(call) == "Point.scale$Float" and call["arg_temps"] == [0, 2]


def test_keywords_and_defaults_bind_on_the_method_road():
    c = Compiled(m.call_moved)
    (call,) = c.calls("call_moved$Point")
    assert c.callee(call) == "Point.moved$Int$Float"
    assert call["arg_temps"] == [0, 2, 1]
    assert c.type("call_moved$Point", call["result_temps"][0]) == "Object(Point)"


@pytest.mark.parametrize("func, name, callees", [
    (m.chained, "chained$Point", ["Point.moved$Int$Float", "Point.norm"]),
    (m.through_field, "through_field$Holder", ["Point.norm", "Holder.inner_norm"]),
    (m.on_element, "on_element$l1_Point", ["Point.norm"]),
    (m.user_add, "user_add$Point$Point", ["Point.add$Point"]),
])
def test_receivers_of_every_shape(func, name, callees):
    c = Compiled(func)
    assert [c.callee(r) for r in c.calls(name)] == callees


def test_an_inherited_method_is_registered_for_the_subclass_receiver():
    c = Compiled(m.inherited)
    assert "Child.twice" in c.names()
    # The inherited body calls the subclass's own override through self.
    assert [c.callee(r) for r in c.calls("Child.twice")] == ["Child.get"]
    assert c.type("Child.twice", 0) == "Object(Child)"


def test_an_override_and_the_base_method_are_two_functions():
    c = Compiled(m.overridden)
    assert [c.callee(r) for r in c.calls("overridden$Child$Base")] == ["Child.get", "Base.get"]


def test_every_method_reached_is_compiled_exactly_once():
    c = Compiled(m.chained, m.call_norm, m.through_field)
    compiled = c.program.compiled_functions()
    assert len(compiled) == len(set(compiled))
    assert set(compiled) == {"chained$Point", "call_norm$Point", "through_field$Holder", "Point.moved$Int$Float",
                             "Point.norm", "Holder.inner_norm"}


def test_a_world_free_method_call_is_never_call_self():
    c = Compiled(m.inherited)
    assert all(r["op"] == "CALL" for r in c.calls("Child.twice"))


def test_list_and_generator_receivers_go_to_their_compilers():
    assert Compiled(m.list_method).ops("list_method$l1_Point$Point") == ["LIST_APPEND", "RETURN"]
    assert Compiled(m.generator_random).ops("generator_random$KX_Generator") == ["CALL_BI", "RETURN"]


# ---- overload sets -------------------------------------------------------------------


def test_an_overload_set_registers_every_variant_and_its_template():
    c = Compiled(m.overloaded_float)
    assert {"Shape.area$l1_Int", "Shape.area$l1_Float"} <= set(c.names())
    assert c.functions.get_template("Shape.area") is not None
    (call,) = c.calls("overloaded_float$Shape$l1_Float")
    assert c.callee(call) == "Shape.area$l1_Float" and call["arg_temps"] == [0, 1]
    assert c.callee(Compiled(m.overloaded_int).calls("overloaded_int$Shape$l1_Int")[0]) == "Shape.area$l1_Int"


def test_every_variant_is_compiled_once():
    c = Compiled(m.overloaded_float, m.overloaded_int)
    assert sorted(n for n in c.program.compiled_functions() if n.startswith("Shape.")) == [
        "Shape.area$l1_Float", "Shape.area$l1_Int"]


def test_a_plain_parameter_of_an_overloaded_method_is_fitted_as_usual():
    c = Compiled(m.overloaded_mixed)
    assert c.ops("overloaded_mixed$Shape") == ["LOAD_CONST", "LOAD_CONST", "CALL", "RETURN"]
    (call,) = c.calls("overloaded_mixed$Shape")
    assert c.callee(call) == "Shape.mix$Int$Float"


def test_an_object_member_is_matched_by_its_class():
    c = Compiled(m.overloaded_object)
    assert c.callee(c.calls("overloaded_object$Shape$Point")[0]) == "Shape.pick$Point"


# ---- refusals ----------------------------------------------------------------------------

UNION_TAIL = "Union parameters require an exact type match (no coercion)."


@pytest.mark.parametrize("func, text", [
    (m.receiver_only_with_argument, "Method 'Point.norm' takes no arguments beyond self, but 1 were given"),
    (m.receiver_only_with_keyword, "Method 'Point.norm' takes no arguments beyond self, but 1 were given"),
    (m.unknown_method, "Unknown method 'Point.nosuch'. Method not found on class 'Point'"),
    (m.method_on_int, "Method call on Int, expected scalar Object (dataclass instance)"),
    (m.method_on_enum, "Method call on Enum(Color), expected scalar Object (dataclass instance)"),
    (m.procedure_receiver, "Method call requires single object value, but got 0 value(s)"),
    (m.noneable_receiver, "Cannot call method 'Point.norm' on a possibly-None 'Point'. Test it with 'is not None' "
                          "and assign it to a variable of type 'Point' first."),
    (m.noneable_overloaded, "Cannot call method 'Shape.area' on a possibly-None 'Shape'. Test it with 'is not None' "
                            "and assign it to a variable of type 'Shape' first."),
    (m.method_mapping_argument, "'Method 'Point.scale'' does not support **kwargs"),
    (m.ndarray_method, "Unknown or unsupported ndarray method 'reshape'. Supported reduction methods: all, any, max, "
                       "mean, min, sum"),
    (m.generator_unknown_method, "Unknown method 'normal' on built-in type 'KX!Generator'"),
    (m.const_list_to_union, "Argument 0 of 'Shape.area' has type 'c_l1_Float', which matches no member of the union "
                            "parameter (members: l1_Int, l1_Float). " + UNION_TAIL),
    (m.int_to_float_or_object, "Argument 0 of 'Shape.pick' has type 'Int', which matches no member of the union "
                               "parameter (members: Float, Point). " + UNION_TAIL),
    (m.bool_to_int_or_float, "Argument 0 of 'Shape.two' has type 'Bool', which matches no member of the union "
                             "parameter (members: Int, Float). " + UNION_TAIL),
    (m.second_union_unmatched, "Argument 1 of 'Shape.two' has type 'Point', which matches no member of the union "
                               "parameter (members: Int, Float). " + UNION_TAIL),
    (m.none_to_union, "Argument 0 of 'Shape.pick' has type 'KX_NoneType', which matches no member of the union "
                      "parameter (members: Float, Point). " + UNION_TAIL),
    (m.overloaded_keyword, "Overloaded method 'Shape.area' must be called with positional arguments (keyword "
                           "arguments are not yet supported for overload dispatch)."),
    (m.overloaded_count, "Method 'Shape.area' expects 1 argument(s), got 0."),
    (m.overloaded_procedure_argument, "Argument must yield exactly one value."),
])
def test_refusals(func, text):
    err = refusal(func)
    assert located(err, func, text), header(err)


def test_an_unknown_method_asks_the_resolver_first():
    recorder = Recorder()
    with pytest.raises(ValueError) as info:
        compile_alone(m.unknown_method, recorder)
    assert message(info.value) == "Unknown method 'Point.nosuch'. Method not found on class 'Point'"
    assert recorder.calls == ["Point.nosuch"]


def test_receiver_refusals_quote_the_receiver():
    err = refusal(m.method_on_int)
    assert str(err).splitlines()[-1] == "  Line 2:     return n.bit_length()  # error"


def test_a_narrowed_copy_of_a_noneable_receiver_may_be_called():
    c = Compiled(m.noneable_after_assignment)
    assert [c.callee(r) for r in c.calls("noneable_after_assignment$o_Point")] == ["Point.norm"]


def test_a_user_method_named_like_a_distribution_producer_is_a_user_method():
    c = Compiled(m.own_add)
    assert [c.callee(r) for r in c.calls("own_add$Tally")] == ["Tally.add$Int", "Tally.invert"]


@pytest.mark.parametrize("func, name", [
    (m.ndarray_sum, "ndarray_sum$nd_float64_r1"),
    (m.generator_choice, "generator_choice$KX_Generator$l1_Float"),
])
def test_array_and_generator_receivers_go_to_their_compilers(func, name):
    c = Compiled(func)
    assert c.ops(name)[-2:] == ["CALL_BI", "RETURN"] and c.calls(name) == []
