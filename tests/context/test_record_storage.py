"""Instruction records of any size keep every key, in order, with its value:
records with more keys than the usual handful and operand lists longer than
an operation's two or three operands read back as they were given."""

import pytest

from kestrix.interpreter.control_flow_context import BasicBlock
from kestrix.interpreter.operand_converter import add_operand_lists_to_instructions

EXTRA_KEYS = ["temp", "src_temp", "left_temp", "right_temp", "obj_temp", "list_temp", "value_temp", "index_temp"]


@pytest.mark.parametrize("extra", range(len(EXTRA_KEYS) + 1))
@pytest.mark.parametrize("args", [0, 1, 3, 4, 40])
def test_records_of_every_size_read_back_as_given(extra, args):
    record = {"op": "CALL", "func_index": 3, "arg_temps": list(range(100, 100 + args)), "result_temps": [7]}
    record.update({key: i + 10 for i, key in enumerate(EXTRA_KEYS[:extra])})
    block = BasicBlock("entry")
    block.instructions.append(dict(record))
    add_operand_lists_to_instructions({"blocks": [block], "guarantees_return": True})
    read = block.instructions[0]
    assert list(read) == list(record) + ["operand_list"]
    assert {k: read[k] for k in record} == record
    assert read["operand_list"] == [3, *range(100, 100 + args), 7]


def test_many_records_in_one_block_keep_their_place():
    block = BasicBlock("entry")
    records = [{"op": "LOAD_CONST", "const_index": i, "temp": i} for i in range(100)]
    for r in records:
        block.instructions.append(dict(r))
    add_operand_lists_to_instructions({"blocks": [block], "guarantees_return": True})
    assert [dict(r) for r in block.instructions] == [
        {**r, "operand_list": [r["const_index"], r["temp"]]} for r in records]
