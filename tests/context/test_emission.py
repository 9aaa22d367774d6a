"""Temps, instruction emission, producers and consumers, and block construction."""

import ast

import pytest

from kestrix.interpreter.control_flow_context import BasicBlock
from .registries import INT, ConstantRegistry, make_context


def test_first_record_opens_entry():
    ctx = make_context()
    t = ctx.get_temp()
    ctx.add_instruction({"op": "LOAD_NONE_REF", "temp": t})
    assert [b.label for b in ctx.blocks] == ["entry"]
    assert ctx.current_block.label == "entry"
    assert ctx.blocks[0].instructions == [{"op": "LOAD_NONE_REF", "temp": 0}]


def test_temps_count_up_from_the_parameters_untyped():
    ctx = make_context({"a": INT, "b": INT, "c": INT})
    assert [ctx.get_temp(), ctx.get_temp()] == [3, 4]
    assert 3 not in ctx.temp_types and 4 not in ctx.temp_types
    assert sorted(ctx.temp_compile_info) == [0, 1, 2, 3, 4]


@pytest.mark.parametrize("terminator", [
    {"op": "JUMP", "target_label_index": 0},
    {"op": "JUMP_IF_FALSE", "temp": 0, "target_label_index": 0},
    {"op": "TRAP", "error_msg_index": 0},
])
def test_record_after_jump_or_trap_opens_a_synthesized_block(terminator):
    pools = ConstantRegistry()
    pools.register_string("elsewhere")
    ctx = make_context({"c": INT}, pools=pools)
    ctx.add_instruction(terminator)
    assert ctx.current_block is None
    ctx.add_instruction({"op": "LOAD_NONE_REF", "temp": ctx.get_temp()})
    assert [b.label for b in ctx.blocks] == ["entry", "block1"]


def test_record_after_return_stays_in_the_closed_block():
    ctx = make_context()
    ctx.add_instruction({"op": "RETURN", "temps": []})
    ctx.add_instruction({"op": "LOAD_NONE_REF", "temp": ctx.get_temp()})
    entry = ctx.blocks[0]
    assert [i["op"] for i in entry.instructions] == ["RETURN", "LOAD_NONE_REF"]
    assert not entry.can_fall_through and not ctx.has_open_block()
    assert ctx.ensure_current_block().label == "block1"


def test_conditional_jump_to_an_unstarted_label():
    ctx = make_context({"c": INT})
    ctx.add_instruction({"op": "LOAD_NONE_REF", "temp": ctx.get_temp()})
    ctx.add_conditional_jump("JUMP_IF_FALSE", 0, "else1")
    entry = ctx.blocks[0]
    assert entry.can_fall_through
    assert entry.next_blocks == ["else1"]
    assert ctx.current_block is None
    assert "else1" not in ctx.label_to_block
    info = ctx.temp_compile_info[0]
    assert [r["op"] for r in info.consumers] == ["JUMP_IF_FALSE"]
    assert info.producers == []
    assert ctx.const_registry.string_constants == ["else1"]


def test_closing_a_block_gives_it_a_new_successor_list():
    ctx = make_context({"c": INT})
    ctx.add_conditional_jump("JUMP_IF_TRUE", 0, "if1")
    entry = ctx.blocks[0]
    seen = entry.next_blocks
    ctx.start_block("if1")
    ctx.add_jump("after_if1")
    assert seen == ["if1"]
    ctx.current_block = None
    assert ctx.blocks[1].next_blocks == ["after_if1"]


def test_jumps_to_one_label_share_the_pool_slot():
    ctx = make_context()
    ctx.add_jump("after_if1")
    ctx.add_jump("after_if1")
    first, second = ctx.blocks
    assert first.instructions == [{"op": "JUMP", "target_label_index": 0}]
    assert second.instructions == [{"op": "JUMP", "target_label_index": 0}]
    assert first.next_blocks == second.next_blocks == ["after_if1"]


def test_start_block_reuses_an_open_block():
    ctx = make_context()
    a = ctx.start_block("if1")
    ctx.start_block("else1")
    again = ctx.start_block("if1")
    assert again is a
    assert [b.label for b in ctx.blocks] == ["if1", "else1"]


@pytest.mark.parametrize("ending", [
    {"op": "JUMP", "target_label_index": 0},
    {"op": "JUMP_IF_TRUE", "temp": 0, "target_label_index": 0},
    {"op": "JUMP_IF_FALSE", "temp": 0, "target_label_index": 0},
])
def test_block_that_ended_in_a_jump_is_never_reopened(ending):
    pools = ConstantRegistry()
    pools.register_string("x")
    ctx = make_context({"c": INT}, pools=pools, func_name="g")
    ctx.start_block("loop")
    ctx.add_instruction(ending)
    with pytest.raises(ValueError) as exc:
        ctx.start_block("loop")
    assert str(exc.value) == (
        f"Internal error in function 'g': block 'loop' already ended with {ending['op']} "
        "and cannot be reopened; start a fresh block instead"
    )


@pytest.mark.parametrize("ending", [{"op": "RETURN", "temps": []}, {"op": "TRAP", "error_msg_index": 0}])
def test_restarted_closed_block_is_closed_and_current(ending):
    ctx = make_context()
    entry = ctx.start_block("entry")
    ctx.add_instruction(ending)
    assert ctx.start_block("entry") is entry
    assert ctx.current_block is entry and not ctx.has_open_block()
    ctx.add_instruction({"op": "LOAD_NONE_REF", "temp": ctx.get_temp()})
    assert [r["op"] for r in entry.instructions] == [ending["op"], "LOAD_NONE_REF"]
    assert [b.label for b in ctx.blocks] == ["entry"]


def test_records_keep_one_identity():
    ctx = make_context({"a": INT})
    t = ctx.get_temp()
    move = {"op": "MOVE", "src_temp": 0, "temp": t}
    ctx.add_instruction(move)
    info = ctx.temp_compile_info
    assert info[t].producers[0] is move
    assert info[0].consumers[0] is move
    assert ctx.blocks[0].instructions[0] is move
    ctx.add_jump("x")
    jump = ctx.blocks[0].instructions[1]
    assert ctx.blocks[0].instructions[1] is jump
    assert list(jump) == ["op", "target_label_index"]


def test_registering_host_records():
    ctx = make_context({"a": INT})
    t = ctx.get_temp()
    move = {"op": "MOVE", "src_temp": 0, "temp": t}
    ctx.add_instruction(move)
    extra = {"op": "MOVE", "src_temp": 0, "temp": t}
    ctx.register_temp_producer(t, move)
    ctx.register_temp_producer(t, extra)
    ctx.register_temp_consumer(0, extra)
    producers = ctx.temp_compile_info[t].producers
    assert [p is move for p in producers] == [True, True, False] and producers[2] is extra
    assert ctx.temp_compile_info[0].consumers[1] is extra
    assert not ctx.temp_compile_info[t].is_ssa


def test_record_without_op_is_appended_then_refused():
    ctx = make_context()
    with pytest.raises(KeyError, match="'op'"):
        ctx.add_instruction({"temp": 0})
    assert ctx.blocks[0].instructions == [{"temp": 0}]


@pytest.mark.parametrize("record", [
    {"op": "RETURN", "temps": 0},
    {"op": "RETURN", "temps": (0,)},
    {"op": "RETURN", "temps": ["a", None]},
    {"op": "MOVE", "src_temp": "0", "temp": 1},
    {"op": "STORE_FIELD", "obj_temp": 1, "field_index": 0, "temp": 0.0},
])
def test_values_of_another_type_read_no_temp(record):
    ctx = make_context({"a": INT, "b": INT})
    ctx.add_instruction(record)
    assert ctx.temp_compile_info[0].consumers == []


def test_producers_and_consumers_by_key():
    ctx = make_context({"a": INT, "b": INT})
    r = [ctx.get_temp(), ctx.get_temp()]
    ctx.add_instruction({"op": "CALL", "func_index": 0, "arg_temps": [0, 1], "result_temps": r})
    ctx.add_instruction({"op": "STORE_FIELD", "obj_temp": 0, "field_index": 0, "temp": 1})
    ctx.add_instruction({"op": "ADD", "left_temp": 2, "right_temp": 2, "temp": ctx.get_temp()})
    info = ctx.temp_compile_info
    assert [p["op"] for p in info[2].producers] == ["CALL"]
    assert [p["op"] for p in info[3].producers] == ["CALL"]
    assert [c["op"] for c in info[0].consumers] == ["CALL", "STORE_FIELD"]
    assert [c["op"] for c in info[1].consumers] == ["CALL", "STORE_FIELD"]
    assert info[1].producers == []  # STORE_FIELD writes nothing
    assert [c["op"] for c in info[2].consumers] == ["ADD", "ADD"]
    assert [p["op"] for p in info[4].producers] == ["ADD"]


def test_call_without_results_produces_nothing():
    ctx = make_context({"a": INT})
    ctx.add_instruction({"op": "CALL", "func_index": 0, "arg_temps": [0], "result_temps": []})
    assert ctx.temp_compile_info[0].producers == []


def test_unnumbered_temp_is_a_key_error():
    ctx = make_context()
    with pytest.raises(KeyError):
        ctx.add_instruction({"op": "LOAD_NONE_REF", "temp": 5})


def test_unknown_opcode_is_accepted_by_emission():
    ctx = make_context()
    ctx.add_instruction({"op": "FROB", "temp": ctx.get_temp()})
    assert ctx.blocks[0].instructions == [{"op": "FROB", "temp": 0}]
    assert [p["op"] for p in ctx.temp_compile_info[0].producers] == ["FROB"]


def test_ensure_current_block_states():
    ctx = make_context()
    assert not ctx.has_open_block()
    assert ctx.ensure_current_block().label == "entry"
    assert ctx.has_open_block()
    assert ctx.ensure_current_block().label == "entry"
    ctx.add_jump("x")
    assert ctx.ensure_current_block().label == "block1"


def test_registering_producers_and_consumers_by_position():
    ctx = make_context({"a": INT})
    t = ctx.get_temp()
    ctx.add_instruction({"op": "MOVE", "src_temp": 0, "temp": t})
    ctx.register_temp_producer(t, ("entry", 0))
    ctx.register_temp_consumer(0, ("entry", 0))
    assert len(ctx.temp_compile_info[t].producers) == 2
    assert len(ctx.temp_compile_info[0].consumers) == 2
    with pytest.raises(KeyError):
        ctx.register_temp_producer(9, ("entry", 0))
    with pytest.raises(ValueError, match="^no instruction 3 in block 'entry'$"):
        ctx.register_temp_consumer(0, ("entry", 3))


def test_block_list_and_label_map_are_the_contexts_own():
    ctx = make_context({"a": INT})
    ctx.add_instruction({"op": "RETURN", "temps": [0]})
    entry = ctx.blocks[0]
    assert ctx.blocks == [entry] and ctx.label_to_block == {"entry": entry}
    assert ctx.label_to_block["entry"] is entry and list(ctx.label_to_block.items()) == [("entry", entry)]
    extra = BasicBlock("extra")
    ctx.blocks.append(extra)
    assert len(ctx.blocks) == 2 and ctx.blocks[-1] is extra
    assert ctx.blocks.index(extra) == 1 and ctx.blocks[1:] == [extra] and list(ctx.blocks) == [entry, extra]


def test_world_result_temps_and_marks_are_the_contexts_own():
    ctx = make_context({"a": INT})
    assert ctx.world_result_temps == set() and ctx.da_marks is None
    ctx.world_result_temps.add(0)
    assert 0 in ctx.world_result_temps and ctx.world_result_temps == {0}
    ctx.world_result_temps.discard(0)
    assert len(ctx.world_result_temps) == 0
    ctx.da_marks = []
    node = ast.parse("x = 1").body[0]
    ctx.da_marks.append((node, "entry", 0))
    assert ctx.da_marks == [(node, "entry", 0)] and ctx.da_marks[0][0] is node
