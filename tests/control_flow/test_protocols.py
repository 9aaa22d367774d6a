"""if statements decided at compile time by implements(obj, Protocol)."""

import pytest

from kestrix.modelling import implements

from . import models_protocols as m
from . import protocols_lib
from .harness import assert_refused, compile_model

NESTING = ("implements() may only be used as the ENTIRE condition of an if/else statement (optionally negated "
           "with 'not') \u2014 it is a compile-time constant and cannot be composed with and/or or other "
           "expressions")
FIRST_ARGUMENT = ("the first argument of implements() must be a variable, parameter, or attribute chain (e.g. "
                  "`policy` or `self.policy`) \u2014 its DECLARED type selects the branch at compile time, so "
                  "expressions that would need evaluating (calls, subscripts, ...) are not allowed")
PROTOCOL_SHAPE = ("the second argument of implements() must be a Protocol class referenced by name (e.g. "
                  "ContextPolicyProtocol)")


def test_only_the_taken_body_is_compiled_and_no_label_is_drawn():
    c = compile_model(m.decided_body)
    # The other branch reads a field the class does not have: it is never compiled.
    assert c.layout() == [
        ("entry", [("LOAD_CONST", 0, 1), ("MOVE", 1, 2), ("LOAD_FIELD", 0, 0, 3), ("MOVE", 3, 2),
                   ("LOAD_CONST", 0, 4), ("GT", 2, 4, 5), ("JUMP_IF_FALSE", 5, "after_if1")]),
        ("if1", [("LOAD_CONST", 1, 6), ("MOVE", 6, 2)]),
        ("after_if1", [("RETURN", [2])]),
    ]


def test_a_class_that_does_not_conform_takes_the_else_branch():
    c = compile_model(m.decided_else)
    assert c.layout() == [("entry", [("LOAD_CONST", 0, 1), ("MOVE", 1, 2), ("LOAD_FIELD", 0, 0, 3),
                                     ("MOVE", 3, 2), ("RETURN", [2])])]


def test_not_selects_the_else_branch_in_an_else_scope():
    c = compile_model(m.negated)
    assert [r[0] for r in c.block("entry")] == ["LOAD_CONST", "MOVE", "LOAD_FIELD", "MOVE", "MOVE", "RETURN"]


def test_an_empty_taken_branch_emits_nothing():
    c = compile_model(m.nothing_taken)
    assert c.layout() == [("entry", [("RETURN", [])])]


def test_a_taken_branch_that_returns_opens_a_fresh_block():
    c = compile_model(m.taken_branch_returns)
    assert c.labels() == ["entry", "block1"]
    assert c.block("entry")[-1][0] == "RETURN"
    assert [b.is_live for b in c.blocks] == [True, False]


def test_an_elif_chain_compiles_exactly_one_branch():
    c = compile_model(m.elif_chain)
    assert c.labels() == ["entry", "block1"]
    assert [r[0] for r in c.block("entry")] == ["LOAD_FIELD", "RETURN"]
    assert c.block("entry")[0] == ("LOAD_FIELD", 0, 1, 1)


def test_a_field_is_decided_by_its_declared_type():
    c = compile_model(m.through_field)
    assert [r for r in c.block("entry") if r[0] == "LOAD_CONST"] == [("LOAD_CONST", 0, 1), ("LOAD_CONST", 1, 3)]


def test_implements_is_recognised_by_identity_under_any_name():
    c = compile_model(m.through_aliases)
    assert [r[0] for r in c.block("entry")] == ["LOAD_CONST", "MOVE", "LOAD_CONST", "MOVE", "LOAD_CONST", "ADD",
                                                "MOVE", "RETURN"]


def test_an_optional_object_is_decided_by_its_class():
    c = compile_model(m.optional_object)
    assert ("LOAD_CONST", 1, 3) in c.block("entry") and c.labels() == ["entry"]


def test_a_base_class_declaration_decides_by_the_base_class():
    assert implements(m.Child(1), m.Greedy) is True
    c = compile_model(m.declared_base)
    (load,) = [r for r in c.block("entry") if r[0] == "LOAD_FIELD"]
    assert load[2] == 0  # the base's field `seed`


def test_the_decision_matches_implements_in_plain_python():
    assert implements(m.GreedyPolicy(1), m.Greedy) is True
    assert implements(m.RandomPolicy(1), m.Greedy) is False
    assert implements(m.Tracker([], 0), m.Tracks) is True
    assert implements(m.Tracker([], 0), protocols_lib.Counted) is True
    assert m.decided_body(m.GreedyPolicy(4)) == 1
    assert m.decided_else(m.RandomPolicy(7)) == 7


def test_a_decided_if_inside_a_loop_may_break():
    c = compile_model(m.in_loop_with_break)
    assert c.block("while1_body")[-1] == ("JUMP", "after_while1", "break")
    assert "block1" in c.labels()


def test_a_name_first_assigned_in_the_taken_branch_is_not_visible_after_it():
    assert_refused(m.branch_local_not_visible_after,
                   "'y' is first assigned inside the `if` at line 2 and is not visible here: a variable first "
                   "assigned inside an if/else/loop body is local to that body. Declare it before the block (e.g. "
                   "`y = ...`) and assign to it inside.")


@pytest.mark.parametrize("func, message", [
    (m.double_not, NESTING),
    (m.with_and, NESTING),
    (m.compared, NESTING),
    (m.either, NESTING),
    (m.inside_call, NESTING),
    (m.keywords, "implements() does not support keyword arguments"),
    (m.three_arguments, "implements() expects 2 arguments (obj, Protocol), got 3"),
    (m.unknown_variable, "implements(): unknown variable 'q'"),
    (m.field_of_int, "implements(): 'a.count' is not a user object \u2014 cannot look up field 'x' on it"),
    (m.missing_field, "implements(): class 'Agent' has no field 'nothing'"),
    (m.call_argument, FIRST_ARGUMENT),
    (m.subscript_argument, FIRST_ARGUMENT),
    (m.subscript_in_chain, FIRST_ARGUMENT),
    (m.int_argument, "implements(): 'n' must be a user object (got Int/ list_level=0)"),
    (m.list_argument, "implements(): 'ps' must be a user object (got Object/GreedyPolicy list_level=1)"),
    (m.generator_argument, "implements(): 'rng' must be a user object (got Object/KX!Generator list_level=0)"),
    (m.enum_argument, "implements(): 'c' must be a user object (got Enum/Color list_level=0)"),
    (m.string_protocol, PROTOCOL_SHAPE),
    (m.subscript_protocol, PROTOCOL_SHAPE),
    (m.unknown_protocol, "implements(): cannot resolve 'Missing' in the module of 'unknown_protocol$GreedyPolicy'"),
], ids=lambda v: getattr(v, "__name__", ""))
def test_refusals(func, message):
    assert_refused(func, message)


def test_a_refused_conformance_test_becomes_a_compile_error_with_its_cause():
    exc = assert_refused(m.not_a_protocol,
                         "implements(): conforms() expects a typing.Protocol class as second argument, got "
                         f"{m.NotAProtocol!r}")
    assert isinstance(exc.__cause__, TypeError)


@pytest.mark.parametrize("func", [m.either_over_lines, m.second_operand_over_lines])
def test_the_nesting_error_is_located_at_the_first_call_found(func):
    assert_refused(func, NESTING)
