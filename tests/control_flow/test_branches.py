"""if statements, while loops, break and continue on real model functions."""

import ast

import pytest

from . import models_branches as m
from .harness import assert_refused, compile_model

BLOCK_LOCAL = ("'{name}' is first assigned inside the `{kind}` at line {line} and is not visible here: a variable "
               "first assigned inside an if/else/loop body is local to that body. Declare it before the block "
               "(e.g. `{name} = ...`) and assign to it inside.")


def test_if_without_else_falls_through_into_its_after_block():
    c = compile_model(m.if_without_else)
    assert c.layout() == [
        ("entry", [("LOAD_CONST", 0, 1), ("MOVE", 1, 2), ("JUMP_IF_FALSE", 0, "after_if1")]),
        ("if1", [("LOAD_CONST", 1, 3), ("MOVE", 3, 2)]),
        ("after_if1", [("RETURN", [2])]),
    ]
    assert "after_if1" in c.strings() and "if1" not in c.strings()


def test_if_with_else_jumps_over_the_else_branch():
    c = compile_model(m.if_with_else)
    assert c.layout() == [
        ("entry", [("LOAD_CONST", 0, 1), ("MOVE", 1, 2), ("JUMP_IF_FALSE", 0, "else1")]),
        ("if1", [("LOAD_CONST", 1, 3), ("MOVE", 3, 2), ("JUMP", "after_if1")]),
        ("else1", [("LOAD_CONST", 2, 4), ("MOVE", 4, 2)]),
        ("after_if1", [("RETURN", [2])]),
    ]
    # The jump over the else branch is no break or continue.
    assert all("jump_type" not in i for i in c.records())


def test_if_and_else_numbers_count_separately():
    assert compile_model(m.two_ifs).labels() == ["entry", "if1", "after_if1", "if2", "else1", "after_if2"]


def test_elif_is_a_nested_if_in_the_else_branch():
    c = compile_model(m.elif_chain)
    assert c.labels() == ["entry", "if1", "else1", "if2", "else2", "after_if2", "after_if1"]
    assert c.block("if1")[-1] == ("JUMP", "after_if1")
    assert c.block("else1")[-1] == ("JUMP_IF_FALSE", 1, "else2")
    assert c.block("if2")[-1] == ("JUMP", "after_if2")
    assert c.block("after_if2") == []


def test_nested_if_draws_higher_numbers_and_its_after_block_jumps_to_the_outer_one():
    c = compile_model(m.nested_if)
    assert c.labels() == ["entry", "if1", "if2", "after_if2", "else1", "after_if1"]
    assert c.block("after_if2") == [("JUMP", "after_if1")]


def test_both_branches_returning_leave_the_end_unreachable():
    c = compile_model(m.both_branches_return)
    assert c.layout()[-1] == ("after_if1", [])
    assert c.structure["guarantees_return"] is True


def test_a_reachable_end_of_a_value_returning_function_is_refused():
    assert_refused(m.only_body_returns, "Function declares return values but control can reach the end without "
                                        "returning. Add a return statement on all code paths.")


@pytest.mark.parametrize("func, ops", [
    (m.if_true_constant, ["LOAD_CONST", "MOVE", "LOAD_CONST", "JUMP_IF_FALSE"]),
    (m.int_test, ["LOAD_CONST", "MOVE", "JUMP_IF_FALSE"]),
    (m.float_test, ["LOAD_CONST", "MOVE", "CAST", "JUMP_IF_FALSE"]),
    (m.list_test, ["LOAD_CONST", "MOVE", "CAST", "JUMP_IF_FALSE"]),
])
def test_tests_are_never_folded_and_only_non_int_values_are_cast(func, ops):
    c = compile_model(func)
    assert [r[0] for r in c.block("entry")] == ops
    jump = c.block("entry")[-1]
    if "CAST" in ops:
        assert c.type(jump[1]) == "Bool"


@pytest.mark.parametrize("func, name, kind, line", [
    (m.assigned_in_body_read_after, "y", "if", 2),
    (m.assigned_in_both_read_after, "y", "else", 2),
    (m.assigned_in_while_read_after, "y", "while", 3),
    (m.assigned_in_while_else_read_after, "z", "else", 3),
    (m.branch_bound_name_shadows_constant, "LIMIT", "if", 2),
])
def test_names_first_assigned_in_a_block_are_not_visible_after_it(func, name, kind, line):
    # Lines count from the function's `def` line as 1, as in every error header.
    assert_refused(func, BLOCK_LOCAL.format(name=name, kind=kind, line=line))


def test_a_variable_declared_before_a_while_else_stays_visible():
    c = compile_model(m.reassigned_in_while_else)
    assert c.block("after_while1") == [("RETURN", [2])]


def test_while_loop_blocks():
    c = compile_model(m.count_up)
    assert c.layout() == [
        ("entry", [("LOAD_CONST", 0, 1), ("MOVE", 1, 2)]),
        ("while1", [("LT", 2, 0, 3), ("JUMP_IF_FALSE", 3, "after_while1")]),
        ("while1_body", [("LOAD_CONST", 1, 4), ("ADD", 2, 4, 5), ("MOVE", 5, 2), ("JUMP", "while1")]),
        ("after_while1", [("RETURN", [])]),
    ]
    assert c.strings()[:2] == ["after_while1", "while1"]


def test_while_tests_are_converted_like_if_tests():
    assert [r[0] for r in compile_model(m.while_int_test).block("while1")] == ["JUMP_IF_FALSE"]
    c = compile_model(m.while_float_test)
    cast, jump = c.block("while1")
    assert cast[0] == "CAST" and jump == ("JUMP_IF_FALSE", cast[2], "after_while1") and c.type(cast[2]) == "Bool"


def test_break_and_continue_target_the_innermost_loop_and_carry_their_jump_type():
    c = compile_model(m.nested_while)
    assert c.labels() == ["entry", "while1", "while1_body", "while2", "while2_body", "if1", "after_if1",
                          "if2", "after_if2", "after_while2", "after_while1"]
    assert c.block("if1") == [("JUMP", "after_while2", "break")]
    assert c.block("if2") == [("JUMP", "while2", "continue")]
    (brk,) = [i for i in c.records() if i.get("jump_type") == "break"]
    assert list(brk) == ["op", "target_label_index", "jump_type", "operand_list"]
    assert brk["operand_list"] == [brk["target_label_index"]]
    assert c.block("after_if2")[-1] == ("JUMP", "while2")
    assert c.block("after_while2")[-1] == ("JUMP", "while1")


@pytest.mark.parametrize("func, last", [
    (m.body_ends_in_break, ("JUMP", "after_while1", "break")),
    (m.body_ends_in_continue, ("JUMP", "while1", "continue")),
    (m.body_ends_in_return, ("RETURN",)),
])
def test_a_body_that_ends_its_block_gets_no_back_jump(func, last):
    body = compile_model(func).block("while1_body")
    assert body[-1][:len(last)] == last
    assert ("JUMP", "while1") not in body


def test_while_else_runs_on_a_failing_test_and_break_skips_it():
    c = compile_model(m.while_else)
    assert c.labels() == ["entry", "while1", "while1_body", "if1", "after_if1", "else1", "after_while1"]
    assert c.block("while1")[-1][2] == "else1"
    assert c.block("if1") == [("JUMP", "after_while1", "break")]
    assert c.block("after_if1")[-1] == ("JUMP", "while1")


def test_a_loop_without_else_draws_no_else_number():
    c = compile_model(m.while_without_else_then_if_else)
    assert "else1" in c.labels()


def test_break_in_the_else_of_a_nested_loop_belongs_to_the_outer_loop():
    c = compile_model(m.break_in_else_of_nested_loop)
    assert c.block("else1") == [("JUMP", "after_while1", "break")]


def test_a_statement_after_break_lands_in_an_unreachable_block():
    c = compile_model(m.statement_after_break)
    assert c.labels() == ["entry", "while1", "while1_body", "block1", "after_while1"]
    live = {b.label: b.is_live for b in c.blocks}
    assert live["block1"] is False and live["after_while1"] is True


def test_while_true_still_needs_a_final_return():
    assert_refused(m.while_true_returns_without_final_return,
                   "Function declares return values but control can reach the end without returning. Add a return "
                   "statement on all code paths.")
    c = compile_model(m.while_true_with_final_return)
    assert c.block("while1")[0][0] == "LOAD_CONST"


def test_an_enum_is_no_loop_test():
    assert_refused(m.enum_test_refused, "Cannot use Enum(Color) as boolean: enum values are always truthy in "
                                        "Python, making this check misleading")


# --- break and continue outside every loop ------------------------------------------------
# The host's parser refuses these in source text, so the trees are made by hand.

def _compile_tree(source: str):
    from kestrix.interpreter.constant_registry import ConstantRegistry
    from kestrix.interpreter.dataclass_registry import DataclassRegistry
    from kestrix.interpreter.function_registry import FunctionRegistry
    from kestrix.interpreter.instruction_generator import _generate_instructions

    tree = ast.parse(source.replace("BREAK", "pass").replace("CONTINUE", "pass")).body[0]
    marker = [n for n in ast.walk(tree) if isinstance(n, ast.Pass)][-1]
    replacement = ast.Break() if "BREAK" in source else ast.Continue()
    ast.copy_location(replacement, marker)
    for parent in ast.walk(tree):
        for field in ("body", "orelse"):
            stmts = getattr(parent, field, None)
            if isinstance(stmts, list) and marker in stmts:
                stmts[stmts.index(marker)] = replacement
    signature = {"inputs": [{"eo_runtime_type": "Int", "instance_type": "", "list_level": 0,
                             "eo_can_be_none": False}], "outputs": [], "validated_defaults": []}
    return _generate_instructions(tree, signature, DataclassRegistry(), "f", ConstantRegistry(),
                                  source.splitlines(), "hand_made.py", None, FunctionRegistry(), None, ["n"], None)


@pytest.mark.parametrize("source, message, line", [
    ("def f(n):\n    BREAK\n", "Break statement not inside a loop", 2),
    ("def f(n):\n    CONTINUE\n", "Continue statement not inside a loop", 2),
    ("def f(n):\n    while n:\n        pass\n    else:\n        BREAK\n", "Break statement not inside a loop", 5),
    ("def f(n):\n    if n:\n        CONTINUE\n", "Continue statement not inside a loop", 3),
])
def test_break_and_continue_outside_every_loop_are_refused(source, message, line):
    with pytest.raises(ValueError) as info:
        _compile_tree(source)
    assert str(info.value).splitlines()[0] == f"In function 'f' (hand_made.py), line {line}: {message}"


def test_blocks_of_a_loop_test_lie_between_the_test_block_and_the_body():
    c = compile_model(m.while_with_and)
    assert c.labels() == ["entry", "while1", "AND1_E1", "AND1_A0", "AND1_J", "while1_body", "after_while1"]
    assert c.block("AND1_J") == [("JUMP_IF_FALSE", 4, "after_while1")]


def test_a_conditional_expression_in_an_if_test_draws_the_next_numbers():
    c = compile_model(m.if_test_with_conditional)
    assert c.labels() == ["entry", "if2", "else2", "after_if2", "if1", "else1", "after_if1"]
    assert c.block("after_if2") == [("JUMP_IF_FALSE", 4, "else1")]


def test_the_control_flow_module_exposes_the_compilers():
    from kestrix.interpreter import control_flow
    from kestrix.interpreter.statements import for_loop, if_statement, while_loop

    assert control_flow.compile_if_statement is if_statement.compile_if_statement
    assert control_flow.compile_while_loop is while_loop.compile_while_loop
    assert control_flow.compile_break is while_loop.compile_break
    assert control_flow.compile_continue is while_loop.compile_continue
    assert control_flow.compile_for_loop is for_loop.compile_for_loop
