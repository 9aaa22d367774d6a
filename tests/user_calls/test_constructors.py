"""Constructor calls: NEW from the bound fields (generated initialiser) with a
__post_init__ call after it, NEW_UNINIT and a CALL of a hand-written __init__,
and explicit base-class calls from methods and initialisers."""

import pytest

from . import models_constructors as m
from .harness import Compiled, header, located, refusal


def test_generated_initialiser_binds_fields_then_allocates():
    c = Compiled(m.make_p)
    name_index = c.program._constant_registry.string_constants.index("P")
    assert c.records("make_p")[2] == {"op": "NEW", "class_name_index": name_index, "arg_temps": [0, 1], "temp": 2}
    assert c.type("make_p", 1) == "Float" and c.type("make_p", 2) == "Object(P)"
    assert c.names() == ["make_p"]


def test_keywords_follow_the_field_order_and_defaults_fill_the_rest():
    assert Compiled(m.make_p_keywords).records("make_p_keywords")[2]["arg_temps"] == [1, 0]
    c = Compiled(m.make_p_default)
    assert c.ops("make_p_default") == ["LOAD_CONST", "LOAD_CONST", "NEW", "RETURN"]
    assert list(c.program._constant_registry.float_constants) == [0.5]


def test_enum_and_list_field_defaults():
    c = Compiled(m.make_tagged)
    assert c.ops("make_tagged") == ["LOAD_CONST", "LOAD_CONST", "LOAD_EMPTY_LIST", "NEW", "RETURN"]
    assert c.type("make_tagged", 1) == "Enum(Level)" and c.type("make_tagged", 2) == "list[Int]"
    assert list(c.program._constant_registry.int_constants) == [1, 2]


def test_base_fields_come_first():
    c = Compiled(m.make_gen_child)
    assert c.ops("make_gen_child") == ["LOAD_CONST", "LOAD_CONST", "NEW", "RETURN"]
    assert c.type("make_gen_child", 0) == "Int" and c.type("make_gen_child", 1) == "Float"


def test_a_const_class_with_a_generated_initialiser_is_built_with_new():
    assert Compiled(m.make_frozen).ops("make_frozen") == ["LOAD_CONST", "NEW", "RETURN"]


def test_post_init_is_called_on_the_new_object():
    c = Compiled(m.make_counted)
    new, call = c.records("make_counted")[2:4]
    assert call == {"op": "CALL", "func_index": c.index("Counted.__post_init__"), "arg_temps": [new["temp"]],
                    "result_temps": []}
    assert c.records("make_counted")[-1] == {"op": "RETURN", "temps": [new["temp"]]}
    assert "Counted.__post_init__" in c.program.compiled_functions()


@pytest.mark.parametrize("func", [m.make_q, m.make_q_keyword])
def test_hand_written_initialiser_allocates_first_then_calls_init(func):
    c = Compiled(func)
    records = c.records(func.__name__)
    assert [r["op"] for r in records] == ["NEW_UNINIT", "LOAD_CONST", "CALL", "RETURN"]
    assert records[2] == {"op": "CALL", "func_index": c.index("Q.__init__$Int"), "arg_temps": [0, 1],
                          "result_temps": []}
    assert c.type(func.__name__, 0) == "Object(Q)"


def test_an_overloaded_initialiser_dispatches_on_the_exact_argument_type():
    c = Compiled(m.make_either)
    (call,) = c.calls("make_either")
    assert c.callee(call) == "Either.__init__$Float" and call["arg_temps"] == [0, 1]


@pytest.mark.parametrize("func, text", [
    (m.make_p_none, "Missing required argument 'x'. Morvel requires all arguments to be provided explicitly for "
                    "this call."),
    (m.make_bad_post, "Cannot construct 'BadPost' in compiled code: __post_init__ must take no parameters beyond "
                      "self (InitVar is not supported)."),
    (m.make_valued_post, "Cannot construct 'ValuedPost' in compiled code: __post_init__ must return None."),
    (m.make_empty_with_argument, "Cannot construct 'Empty' in compiled code: __init__ takes no arguments beyond "
                                 "self, but 1 were given."),
    (m.make_empty_with_two, "Cannot construct 'Empty' in compiled code: __init__ takes no arguments beyond self, "
                            "but 2 were given."),
    (m.make_returns, "Cannot construct 'Returns' in compiled code: __init__ must return None."),
    (m.make_defaulted, "Cannot construct 'Defaulted' in compiled code: field 'a' has a default, which is inert on "
                       "a class with a hand-written __init__ (nothing runs before __init__; every field must be "
                       "assigned in its body). Remove the default."),
    (m.make_frozen_hand, "Cannot construct 'FrozenHand' in compiled code: it has a hand-written __init__ and is a "
                         "const class. Build const objects in CPython (or use the dataclass-generated __init__)."),
    (m.make_either_keyword, "Overloaded method 'Either.__init__' must be called with positional arguments (keyword "
                            "arguments are not yet supported for overload dispatch)."),
    (m.make_p_mapping, "'Constructor 'P'' does not support **kwargs"),
])
def test_construction_refusals(func, text):
    err = refusal(func)
    assert located(err, func, text), header(err)


# ---- base-class calls ---------------------------------------------------------------------


def test_super_init_calls_the_base_body_compiled_for_the_subclass():
    c = Compiled(m.make_hchild)
    assert c.records("HChild.__init__$Int$Int")[0] == {
        "op": "CALL", "func_index": c.index("HChild.__init__@HBase$Int"), "arg_temps": [0, 1], "result_temps": []}
    assert c.type("HChild.__init__@HBase$Int", 0) == "Object(HChild)"


@pytest.mark.parametrize("func, init", [
    (m.make_explicit, "Explicit.__init__$Int$Int"),
    (m.make_inherits, "Inherits.__init__$Int$Int"),
])
def test_every_form_of_the_base_init_call(func, init):
    c = Compiled(func)
    (call,) = c.calls(init)
    base_body = init.split(".")[0] + ".__init__@HBase$Int"
    assert c.callee(call) == base_body and call["arg_temps"] == [0, 1]


def test_base_method_calls_share_one_base_body():
    c = Compiled(m.hchild_value)
    assert [c.callee(r) for r in c.calls("HChild.value")] == ["HChild.value@HBase"]
    assert [c.callee(r) for r in c.calls("HChild.both")] == ["HChild.value@HBase", "HChild.value@HBase"]
    assert c.callee(c.calls("HChild.chosen")[0]) == "HChild.pick@HBase$Float"
    assert c.program.compiled_functions().count("HChild.value@HBase") == 1


@pytest.mark.parametrize("entry, func, text", [
    (m.free_super, m.free_super, "super() / Base.method(self, ...) can only be used inside a method."),
    (m.call_alone, m.Alone.up, "'Alone' has no dataclass base class."),
    (m.call_bad_overload, m.HChild.bad_explicit_overload,
     "overloaded (union-parameter) base methods must be called as super().method(...)."),
    (m.call_init_elsewhere, m.HChild.init_elsewhere, "HBase.__init__ may only be called from HChild's own "
                                                     "hand-written __init__."),
    (m.call_wrong_super_args, m.HChild.wrong_super_args, "super() takes no arguments, or exactly (HChild, self)."),
    (m.call_super_keywords, m.HChild.super_keywords, "super() takes no keyword arguments."),
    (m.call_missing_on_base, m.HChild.missing_on_base, "'HBase' has no method 'nosuch'."),
    (m.call_other_dunder, m.HChild.other_dunder, "calling the base class's '__eq__' is not supported."),
    (m.call_too_many, m.HChild.too_many, "'HBase.reset' takes no arguments beyond self, but 1 were given."),
    (m.call_too_many_super, m.HChild.too_many_super, "'HBase.reset' takes no arguments beyond self, but 1 were given."),
])
def test_base_call_refusals(entry, func, text):
    err = refusal(entry)
    assert located(err, func, text), header(err)


@pytest.mark.parametrize("entry, compiled_as", [
    (m.call_through_inherited, "HChild.up"),
    (m.call_through_base_body, "HChild.up@HBase"),
])
def test_super_in_a_base_body_resolves_against_the_base(entry, compiled_as):
    # The body is HBase's source: its super() is HBase's, which has no
    # dataclass base, whatever class the body is compiled for.
    err = refusal(entry)
    assert header(err).startswith(f"In function '{compiled_as}' ")
    assert located(err, m.HBase.up, "'HBase' has no dataclass base class."), header(err)
