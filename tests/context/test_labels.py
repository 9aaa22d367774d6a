"""Blocks, labels and loop records."""

import pytest

from kestrix.interpreter.control_flow_context import BasicBlock, LabelGenerator, LoopContext
from .registries import make_context


def test_new_block():
    b = BasicBlock("entry")
    assert (b.label, b.instructions, b.next_blocks, b.can_fall_through, b.is_live) == ("entry", [], [], True, False)


def test_block_add_instruction_only_appends():
    b = BasicBlock("x")
    b.can_fall_through = False
    b.add_instruction({"op": "JUMP", "target_label_index": 0})
    assert b.instructions == [{"op": "JUMP", "target_label_index": 0}]
    assert b.next_blocks == [] and b.can_fall_through is False


def test_first_labels_of_each_family():
    g = LabelGenerator()
    assert g.next_after_if_label() == "after_if0"
    assert g.next_after_while_label() == "after_while0"
    assert [g.next_if_label(), g.next_else_label(), g.next_while_label(), g.next_basic_block_label()] == [
        "if1", "else1", "while1", "block1"]
    assert (g.next_and_id(), g.next_or_id()) == (1, 1)


def test_after_labels_pair_with_the_last_opening_label():
    g = LabelGenerator()
    assert [g.next_if_label(), g.next_if_label()] == ["if1", "if2"]
    assert [g.next_after_if_label(), g.next_after_if_label()] == ["after_if2", "after_if2"]
    assert g.next_else_label() == "else1"
    assert g.next_else_label() == "else2"
    assert [g.next_and_id(), g.next_and_id(), g.next_or_id()] == [1, 2, 1]
    assert (g.if_counter, g.else_counter, g.and_counter, g.or_counter) == (2, 2, 2, 1)


def test_loop_record():
    loop = LoopContext("after_while1", "while1")
    assert (loop.after_label, loop.loop_start_label) == ("after_while1", "while1")


def test_control_flow_gathers_the_block_classes_and_the_statement_compiler():
    from kestrix.interpreter import control_flow, control_flow_context
    from kestrix.interpreter.statements import statement_compiler

    for name in ("BasicBlock", "LabelGenerator", "Scope", "LoopContext", "ControlFlowContext"):
        assert getattr(control_flow, name) is getattr(control_flow_context, name)
    assert control_flow.compile_statements is statement_compiler.compile_statements


def test_control_flow_names_answer_without_import_errors():
    from kestrix.interpreter import control_flow

    for name in control_flow.__all__:
        try:
            getattr(control_flow, name)
        except AttributeError as exc:
            assert name in str(exc)
    assert not hasattr(control_flow, "compile_nothing")


def test_the_context_loop_stack_is_live():
    ctx = make_context()
    assert ctx.loop_stack == [] and len(ctx.loop_stack) == 0
    ctx.loop_stack.append(LoopContext("after_while1", "while1"))
    ctx.loop_stack.append(LoopContext("after_while2", "while2_continue"))
    assert [loop.after_label for loop in ctx.loop_stack] == ["after_while1", "after_while2"]
    assert ctx.loop_stack[-1].loop_start_label == "while2_continue"
    assert ctx.loop_stack.pop().after_label == "after_while2"
    assert len(ctx.loop_stack) == 1
    ctx.loop_stack = []
    assert len(ctx.loop_stack) == 0
    with pytest.raises(IndexError):
        ctx.loop_stack.pop()


def test_the_host_list_of_records_follows_the_block():
    block = BasicBlock("x")
    view = block.instructions
    first = {"op": "LOAD_NONE_REF", "temp": 0}
    block.add_instruction(first)
    view.append({"op": "RETURN", "temps": [0]})
    block.add_instruction({"op": "TRAP", "error_msg_index": 0})
    assert block.instructions is view
    assert [r["op"] for r in view] == ["LOAD_NONE_REF", "RETURN", "TRAP"] and view[0] is first
