"""Listings and reports of compiled Morvel functions with loops, break and continue,
range checks, user and built-in calls, allocation, list methods and world calls."""

import subprocess
from pathlib import Path

import pytest

from kestrix.interpreter.function_formatters import (
    _format_function_instructions,
    _get_all_instructions,
    _get_function_metadata,
    _get_label_to_block,
)
from kestrix.program import Program
from robustness.cli_run import COMMAND, ENV

from . import models_flow as flow

HERE = Path(__file__).parent


@pytest.fixture(scope="module")
def prog():
    program = Program()
    program.compile(
        flow.first_even, flow.countdown, flow.stepped, flow.calls, flow.make_pair, flow.make_counter, flow.worlds,
        flow.listy, flow.converted, flow.linked, flow.sign, flow.sampled, flow.checked,
        flow.empties,
    )
    return program


LISTINGS = {
    "first_even$l1_Int": """\
Instructions for function 'first_even$l1_Int':

Block 'entry':
  [0] MV_TMP => temp[1] = temp[0] (SSA: list[Int])
  [1] LOAD_CONST => temp[3] = 0 (SSA: Int)
  [2] LOAD_CONST => temp[4] = 1 (SSA: Int)
  [3] MOVE => temp[6] = temp[3] (Local: Int)

Block 'while1':
  [4] LEN => temp[5] = len(temp[1]) (SSA: Int)
  [5] LT => temp[7] = temp[6] < temp[5] (SSA: Bool)
  [6] JUMP_IF_FALSE => if false temp[7] -> after_while1

Block 'while1_body':
  [7] LIST_GET_S => temp[8] = temp[1][temp[6]] (safe) (SSA: Int)
  [8] MOVE => temp[2] = temp[8] (Local: Int)
  [9] LOAD_CONST => temp[9] = 2 (SSA: Int)
  [10] MOD => temp[10] = temp[2] % temp[9] (SSA: Int)
  [11] LOAD_CONST => temp[11] = 1 (SSA: Int)
  [12] EQ => temp[12] = temp[10] == temp[11] (SSA: Bool)
  [13] JUMP_IF_FALSE => if false temp[12] -> after_if1

Block 'if1':
  [14] CONTINUE => while1_continue

Block 'after_if1':
  [15] LOAD_CONST => temp[13] = 100 (SSA: Int)
  [16] GT => temp[14] = temp[2] > temp[13] (SSA: Bool)
  [17] JUMP_IF_FALSE => if false temp[14] -> after_if2

Block 'if2':
  [18] BREAK => after_while1

Block 'after_if2':
  [19] RETURN => return temp[2]

Block 'while1_continue':
  [20] ADD => temp[15] = temp[6] + temp[4] (SSA: Int)
  [21] MOVE => temp[6] = temp[15] (Local: Int)
  [22] JUMP => while1

Block 'after_while1':
  [23] LOAD_CONST => temp[16] = 1 (SSA: Int)
  [24] LOAD_CONST => temp[17] = 0 (SSA: Int)
  [25] SUB => temp[18] = temp[17] - temp[16] (SSA: Int)
  [26] RETURN => return temp[18]
""",
    "countdown$Int": """\
Instructions for function 'countdown$Int':

Block 'entry':
  [0] LOAD_CONST => temp[1] = 0 (SSA: Int)
  [1] MOVE => temp[2] = temp[1] (Local: Int)
  [2] MOVE => temp[3] = temp[0] (Local: Int)

Block 'while1':
  [3] LOAD_CONST => temp[4] = 0 (SSA: Int)
  [4] GT => temp[5] = temp[3] > temp[4] (SSA: Bool)
  [5] JUMP_IF_FALSE => if false temp[5] -> after_while1

Block 'while1_body':
  [6] LOAD_CONST => temp[6] = 1 (SSA: Int)
  [7] SUB => temp[7] = temp[3] - temp[6] (SSA: Int)
  [8] MOVE => temp[3] = temp[7] (Local: Int)
  [9] LOAD_CONST => temp[8] = 5 (SSA: Int)
  [10] EQ => temp[9] = temp[3] == temp[8] (SSA: Bool)
  [11] JUMP_IF_FALSE => if false temp[9] -> after_if1

Block 'if1':
  [12] BREAK => after_while1

Block 'after_if1':
  [13] ADD => temp[10] = temp[2] + temp[3] (SSA: Int)
  [14] MOVE => temp[2] = temp[10] (Local: Int)
  [15] JUMP => while1

Block 'after_while1':
  [16] RETURN => return temp[2]
""",
    "calls$Float": """\
Instructions for function 'calls$Float':

Block 'entry':
  [0] LOAD_CONST => temp[1] = 3 (SSA: Int)
  [1] CALL => temp[2], temp[3] = split$Int(temp[1]) (SSA: Int, SSA: Float)
  [2] MOVE => temp[4] = temp[2] (Local: Int)
  [3] MOVE => temp[5] = temp[3] (Local: Float)
  [4] CALL => temp[6] = halve$Float(temp[0]) (SSA: Float)
  [5] ADD => temp[7] = temp[6] + temp[5] (SSA: Float)
  [6] CALL_BI => temp[8] = KX!math.sqrt(temp[0]) (SSA: Float)
  [7] ADD => temp[9] = temp[7] + temp[8] (SSA: Float)
  [8] RETURN => return temp[9]
""",
    "split$Int": """\
Instructions for function 'split$Int':

Block 'entry':
  [0] LOAD_CONST => temp[1] = 3 (SSA: Int)
  [1] FLOOR_DIV => temp[2] = temp[0] // temp[1] (SSA: Int)
  [2] LOAD_CONST => temp[3] = 3 (SSA: Int)
  [3] LOAD_CONST => temp[4] = 2 (SSA: Int)
  [4] POW => temp[5] = temp[3] ** temp[4] (SSA: Int)
  [5] MOD => temp[6] = temp[0] % temp[5] (SSA: Int)
  [6] CAST => temp[7] = float(temp[6]) (SSA: Float)
  [7] RETURN => return temp[2], temp[7]
""",
    "halve$Float": """\
Instructions for function 'halve$Float':

Block 'entry':
  [0] LOAD_CONST => temp[1] = 2.0 (SSA: Float)
  [1] DIV => temp[2] = temp[0] / temp[1] (SSA: Float)
  [2] RETURN => return temp[2]
""",
    "make_pair$Int": """\
Instructions for function 'make_pair$Int':

Block 'entry':
  [0] LOAD_CONST => temp[1] = 1.0 (SSA: Float)
  [1] NEW => temp[2] = new Pair(temp[0], temp[1]) (SSA: Object(Pair))
  [2] RETURN => return temp[2]
""",
    "make_counter": """\
Instructions for function 'make_counter':

Block 'entry':
  [0] NEW_UNINIT => temp[0] = new_uninit Counter() (SSA: Object(Counter))
  [1] LOAD_CONST => temp[1] = 3 (SSA: Int)
  [2] CALL => Counter.__init__$Int(temp[0], temp[1])
  [3] RETURN => return temp[0]
""",
    "Counter.__init__$Int": """\
Instructions for function 'Counter.__init__$Int':

Block 'entry':
  [0] STORE_FIELD => temp[0].n = temp[1] (Int)
  [1] RETURN => return
""",
    "worlds$Engine": """\
Instructions for function 'worlds$Engine':

Block 'entry':
  [0] LOAD_CONST => temp[1] = 0.5 (SSA: Float)
  [1] CALL => temp[2] = Engine.run$Float(temp[0], temp[1]) (SSA: Float)
  [2] MOVE_WORLD_RESULT temp=3
  [3] SYNC_WORLDS
  [4] RETURN => return temp[3]
""",
    "Engine.run$Float": """\
Instructions for function 'Engine.run$Float':

Block 'entry':
  [0] CALL_SELF
  [1] RETURN => return temp[2]
""",
    "listy$l1_Int": """\
Instructions for function 'listy$l1_Int':

Block 'entry':
  [0] LEN => temp[1] = len(temp[0]) (SSA: Int)
  [1] LIST_APPEND => temp[0].append(temp[1])
  [2] LIST_POP => temp[2] = temp[0].pop() (SSA: Int)
  [3] MOVE => temp[3] = temp[2] (Local: Int)
  [4] LIST_CLEAR => temp[0].clear()
  [5] RETURN => return temp[3]
""",
    "converted$Int$Float$l1_Int": """\
Instructions for function 'converted$Int$Float$l1_Int':

Block 'entry':
  [0] CAST => temp[3] = Shade(temp[0]) (SSA: Enum(Shade))
  [1] MOVE => temp[4] = temp[3] (Local: Enum(Shade))
  [2] CAST => temp[5] = bool(temp[0]) (SSA: Bool)
  [3] MOVE => temp[6] = temp[5] (Local: Bool)
  [4] CALL_BI => temp[7] = KX!sorted_li(temp[2]) (SSA: list[Int])
  [5] MOVE => temp[8] = temp[7] (Local: list[Int])
  [6] CAST => temp[9] = int(temp[1]) (SSA: Int)
  [7] CAST => temp[10] = float(temp[9]) (SSA: Float)
  [8] ADD => temp[11] = temp[10] + temp[1] (SSA: Float)
  [9] RETURN => return temp[11]
""",
    "linked$Chain": """\
Instructions for function 'linked$Chain':

Block 'entry':
  [0] LOAD_FIELD => temp[1] = temp[0].nxt (SSA: Object(Chain?))
  [1] LOAD_NONE_REF => temp[2] = None (SSA: Object(KX!NoneType))
  [2] ISNOT => temp[3] = temp[1] is not temp[2] (SSA: Bool)
  [3] RETURN => return temp[3]
""",
    "sampled$l1_Int$KX_Generator": """\
Instructions for function 'sampled$l1_Int$KX_Generator':

Block 'entry':
  [0] CALL_BI => temp[2] = KX!sort_li(temp[0]) (SSA: list[Int])
  [1] LOAD_CONST => temp[3] = 4 (SSA: Int)
  [2] CALL_BI => temp[4] = KX!heappush_li(temp[0], temp[3]) (SSA: list[Int])
  [3] LOAD_CONST => temp[5] = 2 (SSA: Int)
  [4] LOAD_CONST => temp[6] = 3 (SSA: Int)
  [5] CALL_BI => temp[7] = KX!numpy.ones_f64(temp[5], temp[6]) (SSA: Object(KX!NDArray[float64, rank=2]))
  [6] MOVE => temp[8] = temp[7] (Local: Object(KX!NDArray[float64, rank=2]))
  [7] CALL_BI => temp[9] = KX!Generator.random(temp[1]) (SSA: Float)
  [8] LOAD_CONST => temp[10] = 0 (SSA: Int)
  [9] LOAD_CONST => temp[11] = 1 (SSA: Int)
  [10] ARRAY_GET => temp[12] = temp[8][temp[10], temp[11]] (SSA: Float)
  [11] ADD => temp[13] = temp[9] + temp[12] (SSA: Float)
  [12] CALL_BI => temp[14] = KX!max_li(temp[0]) (SSA: Int)
  [13] CAST => temp[15] = float(temp[14]) (SSA: Float)
  [14] ADD => temp[16] = temp[13] + temp[15] (SSA: Float)
  [15] RETURN => return temp[16]
""",
    "checked$Int": """\
Instructions for function 'checked$Int':

Block 'entry':
  [0] LOAD_CONST => temp[1] = 10 (SSA: Int)
  [1] LT => temp[2] = temp[0] < temp[1] (SSA: Bool)
  [2] ASSERT => ASSERT temp[2] , 'say "hi"\\tnow é'
  [3] RETURN => return temp[0]
""",
    "empties$Chain": """\
Instructions for function 'empties$Chain':

Block 'entry':
  [0] LOAD_EMPTY_LIST => temp[1] = [] (SSA: list[Int])
  [1] MOVE => temp[2] = temp[1] (Local: list[Int])
  [2] LOAD_NONE_REF => temp[3] = None (SSA: Object(Chain?))
  [3] MOVE => temp[4] = temp[3] (Local: Object(Chain?))
  [4] LOAD_EMPTY_LIST => temp[5] = [] (SSA: list[list[Float]])
  [5] MOVE => temp[6] = temp[5] (Local: list[list[Float]])
  [6] LEN => temp[7] = len(temp[2]) (SSA: Int)
  [7] LEN => temp[8] = len(temp[6]) (SSA: Int)
  [8] ADD => temp[9] = temp[7] + temp[8] (SSA: Int)
  [9] RETURN => return temp[9]
""",
    "sign$Int": """\
Instructions for function 'sign$Int':

Block 'entry':
  [0] LOAD_CONST => temp[1] = 0 (SSA: Int)
  [1] GT => temp[2] = temp[0] > temp[1] (SSA: Bool)
  [2] JUMP_IF_FALSE => if false temp[2] -> else1

Block 'if1':
  [3] LOAD_CONST => temp[3] = 1 (SSA: Int)
  [4] RETURN => return temp[3]

Block 'else1':
  [5] LOAD_CONST => temp[4] = 2 (SSA: Int)
  [6] RETURN => return temp[4]

Block 'after_if1':
""",
}


@pytest.mark.parametrize("name", list(LISTINGS))
def test_listing_of_a_compiled_function(prog, name):
    assert prog.format_function_instructions(name) == LISTINGS[name]
    assert _format_function_instructions(prog, name) == LISTINGS[name]


def test_every_opcode_of_the_models_is_listed(prog):
    ops = set()
    for name in prog.compiled_functions():
        for block in prog._function_registry.get_instructions(name)["blocks"]:
            ops.update(instr["op"] for instr in block.instructions)
    assert ops >= {
        "JUMP", "JUMP_IF_FALSE", "JUMP_IF_TRUE", "TRAP", "CAST", "LEN", "CALL", "CALL_SELF", "CALL_BI", "NEW",
        "NEW_UNINIT", "SYNC_WORLDS", "MOVE_WORLD_RESULT", "MV_TMP", "LIST_GET_S", "LIST_APPEND", "LIST_POP",
        "LIST_CLEAR", "DIV", "FLOOR_DIV", "MOD", "POW", "LT", "GE", "NE", "ISNOT",
    }


def test_every_lookup_of_a_compiled_function_resolves(prog):
    # Constants, fields, jump targets, callees and class names all come from the
    # program, so no "?" stands where one of them would.
    for name in prog.compiled_functions():
        for text in (prog.format_function_instructions(name), prog.format_function_metadata(name)):
            assert not any(mark in text for mark in ("[?]", " ?", "?(", ".?", "-> ?")), name


def test_range_with_a_step_checks_it_with_a_trap(prog):
    lines = prog.format_function_instructions("stepped$Int$Int").split("\n")
    trap = lines.index("Block 'while1_trap':")
    assert lines[trap - 4:trap + 4] == [
        "  [6] LOAD_CONST => temp[8] = 0 (SSA: Int)",
        "  [7] NE => temp[9] = temp[6] != temp[8] (SSA: Bool)",
        "  [8] JUMP_IF_TRUE => if true temp[9] -> while1_aftertrap",
        "",
        "Block 'while1_trap':",
        "  [9] TRAP => TRAP: 'range() step cannot be zero'",
        "",
        "Block 'while1_aftertrap':",
    ]
    assert "  [23] FLOOR_DIV => temp[19] = temp[18] // temp[14] (SSA: Int)" in lines
    assert "  [24] GE => temp[21] = temp[19] >= temp[8] (SSA: Bool)" in lines


def test_short_listing_shows_the_opcode_of_a_break_and_a_continue(prog):
    assert prog.format_function_instructions("countdown$Int", include_details=False) == (
        "Instructions for function 'countdown$Int':\n\n"
        "Block 'entry':\n  [0] LOAD_CONST\n  [1] MOVE\n  [2] MOVE\n\n"
        "Block 'while1':\n  [3] LOAD_CONST\n  [4] GT\n  [5] JUMP_IF_FALSE\n\n"
        "Block 'while1_body':\n  [6] LOAD_CONST\n  [7] SUB\n  [8] MOVE\n  [9] LOAD_CONST\n  [10] EQ\n"
        "  [11] JUMP_IF_FALSE\n\n"
        "Block 'if1':\n  [12] JUMP\n\n"
        "Block 'after_if1':\n  [13] ADD\n  [14] MOVE\n  [15] JUMP\n\n"
        "Block 'after_while1':\n  [16] RETURN\n"
    )


def test_report_of_a_loop_with_break_and_continue(prog):
    report = prog.format_function_metadata("first_even$l1_Int")
    assert report.startswith(
        "Function: first_even$l1_Int\n\n"
        "Parameters (in temp registers):\n  [0] xs: Parameter: list[Int]\n\n"
        "Returns:\n  Int\n\n"
        "Instructions:\n"
        "Block 'entry': (live)\n"
        "  [0] MV_TMP => temp[1] = temp[0] (SSA: list[Int])\n"
    )
    assert (
        "Block 'while1': (live)\n"
        "  [4] LEN => temp[5] = len(temp[1]) (SSA: Int)\n"
        "  [5] LT => temp[7] = temp[6] < temp[5] (SSA: Bool)\n"
        "  [6] JUMP_IF_FALSE => if false temp[7] -> after_while1\n"
        "-> [after_while1, while1_body]\n\n"
    ) in report
    assert "Block 'if1': (live)\n  [14] CONTINUE => while1_continue\n-> [while1_continue]\n\n" in report
    assert "Block 'if2': (live)\n  [18] BREAK => after_while1\n-> [after_while1]\n\n" in report
    assert report.endswith(
        "Block 'after_while1': (live)\n"
        "  [23] LOAD_CONST => temp[16] = 1 (SSA: Int)\n"
        "  [24] LOAD_CONST => temp[17] = 0 (SSA: Int)\n"
        "  [25] SUB => temp[18] = temp[17] - temp[16] (SSA: Int)\n"
        "  [26] RETURN => return temp[18]\n"
        "-> []\n"
    )


def test_report_shows_a_dead_block_and_its_fall_through_to_the_exit(prog):
    assert prog.format_function_metadata("sign$Int") == """\
Function: sign$Int

Parameters (in temp registers):
  [0] a: Parameter: Int

Returns:
  Int

Instructions:
Block 'entry': (live)
  [0] LOAD_CONST => temp[1] = 0 (SSA: Int)
  [1] GT => temp[2] = temp[0] > temp[1] (SSA: Bool)
  [2] JUMP_IF_FALSE => if false temp[2] -> else1
-> [else1, if1]

Block 'if1': (live)
  [3] LOAD_CONST => temp[3] = 1 (SSA: Int)
  [4] RETURN => return temp[3]
-> []

Block 'else1': (live)
  [5] LOAD_CONST => temp[4] = 2 (SSA: Int)
  [6] RETURN => return temp[4]
-> []

Block 'after_if1': (dead)
-> [End]
"""


def test_report_of_a_world_method_lists_its_receiver(prog):
    assert prog.format_function_metadata("Engine.run$Float") == """\
Function: Engine.run$Float

Parameters (in temp registers):
  [0] self: Parameter: Object(Engine)
  [1] dt: Parameter: Float

Returns:
  Float

Instructions:
Block 'entry': (live)
  [0] CALL_SELF
  [1] RETURN => return temp[2]
-> []
"""


def test_metadata_of_a_function_with_two_results_and_its_caller(prog):
    split = _get_function_metadata(prog, "split$Int")
    assert [t["eo_runtime_type"] for t in split["returns"]] == ["Int", "Float"]
    assert prog.format_function_metadata("split$Int").split("\n")[5:7] == ["Returns:", "  Int, Float"]
    record = prog.get_function_metadata("worlds$Engine")
    assert [(p["name"], p["temp_register"], p["type"]["instance_type"], p["type"]["storage_class"])
            for p in record["parameters"]] == [("e", 0, "Engine", "parameter")]
    assert record["num_params"] == 1
    (block,) = record["block_structure"]["blocks"]
    assert [i["op"] for i in block.instructions] == ["LOAD_CONST", "CALL", "MOVE_WORLD_RESULT", "SYNC_WORLDS", "RETURN"]


def test_a_function_without_parameters(prog):
    record = prog.get_function_metadata("make_counter")
    assert (record["parameters"], record["num_params"]) == ([], 0)
    report = prog.format_function_metadata("make_counter")
    assert report.split("\n")[:7] == [
        "Function: make_counter", "", "Parameters (in temp registers):", "  (none)", "", "Returns:", "  Object(Counter)",
    ]
    assert report.endswith(
        "  [2] CALL => Counter.__init__$Int(temp[0], temp[1])\n  [3] RETURN => return temp[0]\n-> []\n"
    )


def test_block_views_of_a_compiled_loop(prog):
    structure = prog._function_registry.get_instructions("countdown$Int")
    blocks = structure["blocks"]
    by_label = _get_label_to_block(structure)
    assert list(by_label) == ["entry", "while1", "while1_body", "if1", "after_if1", "after_while1"]
    assert all(by_label[b.label] is b for b in blocks)
    triples = _get_all_instructions(structure)
    assert [(label, i, instr["op"]) for label, i, instr in triples[5:9]] == [
        ("while1", 2, "JUMP_IF_FALSE"), ("while1_body", 0, "LOAD_CONST"), ("while1_body", 1, "SUB"),
        ("while1_body", 2, "MOVE"),
    ]
    assert triples[12][0:2] == ("if1", 0) and triples[12][2] is blocks[3].instructions[0]
    assert triples[12][2]["jump_type"] == "break"


def test_parameter_types_of_the_record_are_copies(prog):
    record = prog.get_function_metadata("sampled$l1_Int$KX_Generator")
    rng = record["parameters"][1]["type"]
    assert (rng["eo_runtime_type"], rng["instance_type"], rng["storage_class"]) == ("Object", "KX!Generator", "parameter")
    rng["instance_type"] = "Changed"
    stored = prog._function_registry.get_temp_types("sampled$l1_Int$KX_Generator")[1]
    assert stored["instance_type"] == "KX!Generator"
    assert prog.format_function_metadata("sampled$l1_Int$KX_Generator").split("\n")[3:5] == [
        "  [0] xs: Parameter: list[Int]", "  [1] rng: Parameter: Object(KX!Generator)",
    ]


def test_command_line_metadata_report_of_a_world_call():
    result = subprocess.run([*COMMAND, str(HERE / "models_flow.py"), "worlds", "--metadata"],
                            capture_output=True, text=True, timeout=120, env=ENV)
    assert result.returncode == 0, result.stderr
    assert result.stdout == """\
Function: worlds$Engine

Parameters (in temp registers):
  [0] e: Parameter: Object(Engine)

Returns:
  Float

Instructions:
Block 'entry': (live)
  [0] LOAD_CONST => temp[1] = 0.5 (SSA: Float)
  [1] CALL => temp[2] = Engine.run$Float(temp[0], temp[1]) (SSA: Float)
  [2] MOVE_WORLD_RESULT temp=3
  [3] SYNC_WORLDS
  [4] RETURN => return temp[3]
-> []


Function: Engine.run$Float

Parameters (in temp registers):
  [0] self: Parameter: Object(Engine)
  [1] dt: Parameter: Float

Returns:
  Float

Instructions:
Block 'entry': (live)
  [0] CALL_SELF
  [1] RETURN => return temp[2]
-> []


Function: Engine.advance$Float

Parameters (in temp registers):
  [0] self: Parameter: Object(Engine)
  [1] dt: Parameter: Float

Returns:
  Float

Instructions:
Block 'entry': (live)
  [0] LOAD_CONST => temp[2] = 2.0 (SSA: Float)
  [1] MULT => temp[3] = temp[1] * temp[2] (SSA: Float)
  [2] RETURN => return temp[3]
-> []

"""
