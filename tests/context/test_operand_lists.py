"""Flattening of instruction records into the backend's operand lists."""

import pytest

from kestrix.interpreter.control_flow_context import BasicBlock
from kestrix.interpreter.operand_converter import add_operand_lists_to_instructions

BINARY = ["ADD", "SUB", "MULT", "DIV", "FLOOR_DIV", "MOD", "POW",
          "EQ", "NE", "LT", "LE", "GT", "GE", "IS", "ISNOT", "LIST_CONCAT"]
MOVES = ["MOVE", "MV_TMP", "MOVE_WORLD_RESULT", "CAST", "NOT", "LEN", "LIST_COPY"]

# (record without 'op', expected operand list) for every opcode of the set.
CASES = {
    "LOAD_CONST": ({"const_index": 4, "temp": 7}, [4, 7]),
    "LOAD_NONE_REF": ({"temp": 3}, [3]),
    "LOAD_EMPTY_LIST": ({"temp": 3}, [3]),
    "LOAD_FIELD": ({"obj_temp": 1, "field_index": 2, "temp": 5}, [1, 2, 5]),
    "STORE_FIELD": ({"obj_temp": 1, "field_index": 2, "temp": 5}, [1, 2, 5]),
    **{op: ({"src_temp": 2, "temp": 9}, [2, 9]) for op in MOVES},
    **{op: ({"left_temp": 1, "right_temp": 2, "temp": 3}, [1, 2, 3]) for op in BINARY},
    "JUMP": ({"target_label_index": 6, "jump_type": "break"}, [6]),
    "JUMP_IF_FALSE": ({"temp": 4, "target_label_index": 6}, [4, 6]),
    "JUMP_IF_TRUE": ({"temp": 4, "target_label_index": 6}, [4, 6]),
    "CALL": ({"func_index": 2, "arg_temps": [0, 1], "result_temps": [5]}, [2, 0, 1, 5]),
    "CALL_SELF": ({"func_index": 2, "arg_temps": [0], "result_temps": [5, 6]}, [2, 0, 5, 6]),
    "NEW": ({"class_name_index": 3, "arg_temps": [1, 2], "temp": 8}, [3, 1, 2, 8]),
    "NEW_UNINIT": ({"class_name_index": 3, "temp": 8}, [3, 8]),
    "NEW_LIST": ({"arg_temps": [1, 2, 3], "temp": 8}, [1, 2, 3, 8]),
    "CALL_BI": ({"builtin_method_name_index": 9, "arg_temps": [1], "result_temps": [4]}, [9, 1, 4]),
    "RETURN": ({"temps": [1, 2]}, [1, 2]),
    "SYNC_WORLDS": ({}, []),
    "LIST_APPEND": ({"list_temp": 1, "value_temp": 2}, [1, 2]),
    "LIST_RESERVE": ({"list_temp": 1, "capacity_temp": 2}, [1, 2]),
    "LIST_GET": ({"list_temp": 1, "index_temp": 2, "temp": 3}, [1, 2, 3]),
    "LIST_GET_S": ({"list_temp": 1, "index_temp": 2, "temp": 3}, [1, 2, 3]),
    "LIST_SET": ({"list_temp": 1, "index_temp": 2, "value_temp": 3}, [1, 2, 3]),
    "ARRAY_GET": ({"array_temp": 1, "index_temps": [2, 3], "temp": 4}, [1, 2, 2, 3, 4]),
    "ARRAY_SET": ({"array_temp": 1, "index_temps": [2], "value_temp": 4}, [1, 1, 2, 4]),
    "LIST_CLEAR": ({"list_temp": 1}, [1]),
    "LIST_EXTEND": ({"list_temp": 1, "other_temp": 2}, [1, 2]),
    "LIST_REPEAT": ({"list_temp": 1, "count_temp": 2, "temp": 3}, [1, 2, 3]),
    "LIST_REPEAT_INPLACE": ({"list_temp": 1, "count_temp": 2}, [1, 2]),
    "LIST_POP": ({"list_temp": 1, "temp": 3}, [1, 3]),
    "LIST_CONTAINS": ({"value_temp": 1, "list_temp": 2, "temp": 3}, [1, 2, 3]),
    "LIST_NOT_CONTAINS": ({"value_temp": 1, "list_temp": 2, "temp": 3}, [1, 2, 3]),
    "TRAP": ({"error_msg_index": 5}, [5]),
    "ASSERT": ({"condition_temp": 1, "error_msg_index": 5}, [1, 5]),
}


def flatten(*records):
    block = BasicBlock("entry")
    for r in records:
        block.add_instruction(r)
    add_operand_lists_to_instructions({"blocks": [block], "guarantees_return": True})
    return block.instructions


INSTRUCTION_SET = """LOAD_CONST LOAD_NONE_REF LOAD_EMPTY_LIST LOAD_FIELD STORE_FIELD MOVE MV_TMP MOVE_WORLD_RESULT
ADD SUB MULT DIV FLOOR_DIV MOD POW EQ NE LT LE GT GE IS ISNOT JUMP JUMP_IF_FALSE JUMP_IF_TRUE CALL CALL_SELF
NEW NEW_UNINIT NEW_LIST CALL_BI RETURN SYNC_WORLDS CAST NOT LEN LIST_APPEND LIST_RESERVE LIST_GET LIST_GET_S
LIST_SET ARRAY_GET ARRAY_SET LIST_COPY LIST_CLEAR LIST_EXTEND LIST_CONCAT LIST_REPEAT LIST_REPEAT_INPLACE
LIST_POP LIST_CONTAINS LIST_NOT_CONTAINS TRAP ASSERT""".split()


def test_cases_cover_the_instruction_set():
    assert sorted(CASES) == sorted(INSTRUCTION_SET)


@pytest.mark.parametrize("op", sorted(CASES))
def test_operand_order(op):
    keys, expected = CASES[op]
    [out] = flatten({"op": op, **keys})
    assert out["operand_list"] == expected
    # op first, the original keys in their order, operand_list last
    assert list(out) == ["op", *keys, "operand_list"]


@pytest.mark.parametrize(
    "record, expected",
    [
        ({"op": "CALL", "func_index": 1, "arg_temps": [2, 3], "result_temps": []}, [1, 2, 3]),
        ({"op": "ARRAY_GET", "array_temp": 1, "temp": 4}, [1, 0, 4]),
        ({"op": "RETURN", "temps": []}, []),
        ({"op": "RETURN"}, []),
        ({"op": "NEW_LIST", "temp": 2}, [2]),
    ],
)
def test_list_operands_may_be_empty(record, expected):
    assert flatten(record)[0]["operand_list"] == expected


@pytest.mark.parametrize(
    "record, message",
    [
        ({"op": "LOAD_CONST", "const_index": 1},
         "LOAD_CONST instruction missing required 'temp' field: {'op': 'LOAD_CONST', 'const_index': 1}"),
        ({"op": "JUMP", "jump_type": "break"},
         "JUMP instruction missing required 'target_label_index' field: {'op': 'JUMP', 'jump_type': 'break'}"),
        ({"op": "NEW", "arg_temps": [1], "temp": 2},
         "NEW instruction missing required 'class_name_index' field: {'op': 'NEW', 'arg_temps': [1], 'temp': 2}"),
        ({"op": "NEW_UNINIT", "temp": 2},
         "NEW_UNINIT instruction missing required 'class_name_index' field: {'op': 'NEW_UNINIT', 'temp': 2}"),
        ({"op": "TRAP"}, "TRAP instruction missing required 'error_msg_index' field: {'op': 'TRAP'}"),
        ({"op": "CALL_BI", "builtin_method_name_index": 0, "arg_temps": [1]},
         "CALL_BI instruction must have exactly one result_temp, got 0: []"),
        ({"op": "CALL_BI", "builtin_method_name_index": 0, "arg_temps": [1], "result_temps": [2, 3]},
         "CALL_BI instruction must have exactly one result_temp, got 2: [2, 3]"),
        ({"op": "FROB", "temp": 1}, "Unknown instruction op 'FROB' in instruction: {'op': 'FROB', 'temp': 1}"),
    ],
)
def test_refused_records(record, message):
    with pytest.raises(ValueError) as exc:
        flatten(record)
    assert str(exc.value) == message


def test_records_before_the_bad_one_keep_their_lists():
    block = BasicBlock("entry")
    block.add_instruction({"op": "LOAD_NONE_REF", "temp": 0})
    block.add_instruction({"op": "LOAD_CONST", "const_index": 1})
    block.add_instruction({"op": "LOAD_NONE_REF", "temp": 2})
    with pytest.raises(ValueError):
        add_operand_lists_to_instructions({"blocks": [block]})
    first, _, last = block.instructions
    assert first["operand_list"] == [0]
    assert "operand_list" not in last


def test_second_pass_gives_the_same_lists():
    block = BasicBlock("entry")
    block.add_instruction({"op": "ADD", "left_temp": 0, "right_temp": 0, "temp": 1})
    add_operand_lists_to_instructions({"blocks": [block]})
    add_operand_lists_to_instructions({"blocks": [block]}, None)
    assert block.instructions == [
        {"op": "ADD", "left_temp": 0, "right_temp": 0, "temp": 1, "operand_list": [0, 0, 1]}
    ]


@pytest.mark.parametrize("structure", [None, {}, {"guarantees_return": True}])
def test_nothing_to_flatten(structure):
    assert add_operand_lists_to_instructions(structure) is None


@pytest.mark.parametrize(
    "record, message",
    [
        ({"temp": 1}, "Instruction missing required 'op' field: {'temp': 1}"),
        ({"op": "RETURN", "temps": 3}, "RETURN instruction has a malformed 'temps' field: {'op': 'RETURN', 'temps': 3}"),
        ({"op": "MOVE", "src_temp": "a", "temp": 1},
         "MOVE instruction has a malformed 'src_temp' field: {'op': 'MOVE', 'src_temp': 'a', 'temp': 1}"),
        ({"op": "CALL", "func_index": 0, "arg_temps": [1, None]},
         "CALL instruction has a malformed 'arg_temps' field: {'op': 'CALL', 'func_index': 0, 'arg_temps': [1, None]}"),
        ({"op": "LOAD_NONE_REF", "temp": 2**70},
         "LOAD_NONE_REF instruction has a malformed 'temp' field: {'op': 'LOAD_NONE_REF', 'temp': 1180591620717411303424}"),
    ],
)
def test_malformed_host_records_are_refused_by_the_pass(record, message):
    block = BasicBlock("x")
    block.add_instruction(record)
    assert block.instructions == [record]
    with pytest.raises(ValueError) as err:
        add_operand_lists_to_instructions({"blocks": [block]})
    assert str(err.value) == message


def test_keys_no_reader_looks_at_are_kept_and_ignored():
    block = BasicBlock("x")
    record = {"op": "ADD", "colour": 1, "left_temp": 2, "right_temp": 3, "temp": 4}
    block.add_instruction(record)
    add_operand_lists_to_instructions({"blocks": [block]})
    assert record == {"op": "ADD", "colour": 1, "left_temp": 2, "right_temp": 3, "temp": 4,
                      "operand_list": [2, 3, 4]}


def test_records_are_changed_in_place():
    block = BasicBlock("entry")
    call = {"op": "CALL", "func_index": 7, "arg_temps": [1, 2], "result_temps": [3]}
    block.add_instruction(call)
    assert block.instructions[0] is call
    add_operand_lists_to_instructions({"blocks": [block]})
    assert call["operand_list"] == [7, 1, 2, 3]
    assert list(call) == ["op", "func_index", "arg_temps", "result_temps", "operand_list"]
    assert block.instructions[0] is call


def test_the_pass_reads_what_the_host_changed():
    block = BasicBlock("entry")
    record = {"op": "LOAD_CONST", "const_index": 0, "temp": 1}
    block.add_instruction(record)
    add_operand_lists_to_instructions({"blocks": [block]})
    record["const_index"] = 5
    block.instructions.append({"op": "RETURN", "temps": [1]})
    add_operand_lists_to_instructions({"blocks": [block]})
    assert [r["operand_list"] for r in block.instructions] == [[5, 1], [1]]


def test_blocks_must_be_basic_blocks():
    with pytest.raises(TypeError, match="^expected a BasicBlock, got 1$"):
        add_operand_lists_to_instructions({"blocks": [1]})
