"""Block listings, metadata records and metadata reports of registered functions."""

import pytest

from kestrix.interpreter.function_formatters import (
    _format_function_instructions,
    _format_function_metadata,
    _get_all_instructions,
    _get_function_metadata,
    _get_label_to_block,
)

from kestrix.interpreter.control_flow_context import BasicBlock
from kestrix.interpreter.default_validator import DefaultValue
from kestrix.interpreter.function_registry import FunctionRegistry, TempTypeSequence

from .models import State
from .programs import BareBlock, Block, Program, add, classes, constants, local, signature, ssa, ti


def basic_block(label, instructions, next_blocks):
    block = BasicBlock(label)
    for instr in instructions:
        block.add_instruction(instr)
    block.next_blocks = next_blocks
    block.is_live = True
    return block


def step_blocks():
    return {
        "blocks": [
            basic_block(
                "entry",
                [
                    {"op": "LOAD_FIELD", "temp": 2, "obj_temp": 0, "field_index": 0},
                    {"op": "LT", "temp": 3, "left_temp": 2, "right_temp": 1},
                    {"op": "JUMP_IF_FALSE", "temp": 3, "target_label_index": 0},
                ],
                ["if1", "after_if2"],
            ),
            basic_block(
                "if1", [{"op": "MOVE", "temp": 4, "src_temp": 1}, {"op": "JUMP", "target_label_index": 0}], ["after_if2"]
            ),
            basic_block(
                "after_if2",
                [
                    {"op": "CALL_BI", "builtin_method_name_index": 1, "arg_temps": [4], "result_temps": [6]},
                    {"op": "RETURN", "temps": [6]},
                ],
                [],
            ),
        ],
        "guarantees_return": True,
    }


STEP_TEMPS = [
    ti("Object", "State", storage="parameter"),
    ti("Float", storage="parameter"),
    ssa("Float"),
    ssa("Bool"),
    local("Float"),
    ssa("Float"),
    ssa("Float"),
]


def step_program(defaults=None, block_structure="compiled", temp_types="compiled", param_names=("state", "rate")):
    functions = add(
        FunctionRegistry(),
        "step$State",
        signature([ti("Object", "State"), ti("Float")], [ti("Float")], defaults),
        param_names,
        step_blocks() if block_structure == "compiled" else block_structure,
        list(STEP_TEMPS) if temp_types == "compiled" else temp_types,
    )
    pools = constants(ints=[0], floats=[0.5], strings=["after_if2", "KX!math.sqrt"])
    return Program(functions, pools, classes(State))


STEP_LISTING = """\
Instructions for function 'step$State':

Block 'entry':
  [0] LOAD_FIELD => temp[2] = temp[0].level (SSA: Float)
  [1] LT => temp[3] = temp[2] < temp[1] (SSA: Bool)
  [2] JUMP_IF_FALSE => if false temp[3] -> after_if2

Block 'if1':
  [3] MOVE => temp[4] = temp[1] (Local: Float)
  [4] JUMP => after_if2

Block 'after_if2':
  [5] CALL_BI => temp[6] = KX!math.sqrt(temp[4]) (SSA: Float)
  [6] RETURN => return temp[6]
"""

STEP_SHORT_LISTING = """\
Instructions for function 'step$State':

Block 'entry':
  [0] LOAD_FIELD
  [1] LT
  [2] JUMP_IF_FALSE

Block 'if1':
  [3] MOVE
  [4] JUMP

Block 'after_if2':
  [5] CALL_BI
  [6] RETURN
"""

STEP_REPORT_TAIL = """\
Returns:
  Float

Instructions:
Block 'entry': (live)
  [0] LOAD_FIELD => temp[2] = temp[0].level (SSA: Float)
  [1] LT => temp[3] = temp[2] < temp[1] (SSA: Bool)
  [2] JUMP_IF_FALSE => if false temp[3] -> after_if2
-> [if1, after_if2]

Block 'if1': (live)
  [3] MOVE => temp[4] = temp[1] (Local: Float)
  [4] JUMP => after_if2
-> [after_if2]

Block 'after_if2': (live)
  [5] CALL_BI => temp[6] = KX!math.sqrt(temp[4]) (SSA: Float)
  [6] RETURN => return temp[6]
-> []
"""


def test_listing_full_and_short():
    prog = step_program()
    assert _format_function_instructions(prog, "step$State") == STEP_LISTING
    assert _format_function_instructions(prog, "step$State", True) == STEP_LISTING
    assert _format_function_instructions(prog, "step$State", include_details=False) == STEP_SHORT_LISTING
    assert _format_function_instructions(prog, "step$State", 0) == STEP_SHORT_LISTING


def test_report_of_a_compiled_function():
    report = _format_function_metadata(step_program(), "step$State")
    assert report == (
        "Function: step$State\n\nParameters (in temp registers):\n"
        "  [0] state: Parameter: Object(State)\n  [1] rate: Parameter: Float\n\n" + STEP_REPORT_TAIL
    )


def test_metadata_record_of_a_compiled_function():
    prog = step_program()
    record = _get_function_metadata(prog, "step$State")
    assert list(record) == ["name", "parameters", "returns", "block_structure", "num_params", "num_temps"]
    assert record["name"] == "step$State"
    assert record["parameters"] == [
        {"name": "state", "temp_register": 0, "type": STEP_TEMPS[0], "has_default": False, "default": None},
        {"name": "rate", "temp_register": 1, "type": STEP_TEMPS[1], "has_default": False, "default": None},
    ]
    assert list(record["parameters"][0]) == ["name", "temp_register", "type", "has_default", "default"]
    assert record["returns"] == [ti("Float")]
    assert record["num_params"] == 2
    # temp 6 stands only under result_temps and temps: it is the highest temp all the same
    assert record["num_temps"] == 6
    stored = prog._function_registry.get_instructions("step$State")
    assert record["block_structure"] is not stored
    assert record["block_structure"] == stored
    assert record["block_structure"]["blocks"] is stored["blocks"]


def test_metadata_types_are_copies():
    prog = step_program()
    record = _get_function_metadata(prog, "step$State")
    record["parameters"][0]["type"]["storage_class"] = "changed"
    record["returns"].append(ti("Int"))
    assert prog._function_registry.get_temp_types("step$State")[0]["storage_class"] == "parameter"
    assert prog._function_registry.get_signature("step$State")["outputs"] == [ti("Float")]


@pytest.mark.parametrize("func_name", ["nope", "step$Float"])
def test_unknown_function(func_name):
    prog = step_program()
    assert _format_function_instructions(prog, func_name) == f"Function '{func_name}' not found in registry"
    assert _format_function_metadata(prog, func_name) == f"Function '{func_name}' not found in registry"
    assert _get_function_metadata(prog, func_name) is None


def test_base_name_of_one_variant_lists_under_the_name_given():
    prog = step_program()
    assert _format_function_instructions(prog, "step") == STEP_LISTING.replace("'step$State'", "'step'")
    assert _get_function_metadata(prog, "step")["name"] == "step"


def test_registered_but_not_compiled():
    prog = step_program(block_structure=None, temp_types=None)
    assert _format_function_instructions(prog, "step$State") == "Function 'step$State' not found in registry"
    record = _get_function_metadata(prog, "step$State")
    assert record["block_structure"] is None
    assert record["num_temps"] == 1
    assert [p["type"] for p in record["parameters"]] == [ti("Object", "State"), ti("Float")]
    assert _format_function_metadata(prog, "step$State") == (
        "Function: step$State\n\nParameters (in temp registers):\n"
        "  [0] state: Object(State)\n  [1] rate: Float\n\nReturns:\n  Float\n\nInstructions:\n  (none)"
    )


def test_no_parameters_and_no_results():
    blocks = {"blocks": [Block("entry", [{"op": "CALL", "func_index": 0, "result_temps": [0]}, {"op": "RETURN"}])]}
    prog = Program(add(FunctionRegistry(), "tick", signature([], [], []), [], blocks, [ssa("Int")]))
    record = _get_function_metadata(prog, "tick")
    # the call's result temp counts
    assert (record["parameters"], record["returns"], record["num_params"], record["num_temps"]) == ([], [], 0, 0)
    assert _format_function_metadata(prog, "tick") == (
        "Function: tick\n\nParameters (in temp registers):\n  (none)\n\nReturns:\n  None\n\nInstructions:\n"
        "Block 'entry': (live)\n  [0] CALL => temp[0] = tick() (SSA: Int)\n  [1] RETURN => return\n-> []\n"
    )


@pytest.mark.parametrize(
    "instructions, highest",
    [
        ([{"op": "STORE_FIELD", "obj_temp": 9, "temp": 3}], 9),
        ([{"op": "ADD", "temp": 2, "left_temp": 7, "right_temp": 5}], 7),
        ([{"op": "LIST_SET", "list_temp": 8, "value_temp": 9, "index_temp": 10}], 10),
        (["not a record", None, {"op": "MOVE", "temp": 3, "src_temp": 12}], 12),
        ([{"op": "CALL", "func_index": 0, "arg_temps": [1, 14], "result_temps": [13]}], 14),
        ([{"op": "NEW_LIST", "temp": 2, "temps": [15, 3]}], 15),
        ([{"op": "MOVE", "temp": "x", "src_temp": True, "arg_temps": "no list", "result_temps": [None, 4]}], 4),
    ],
)
def test_highest_temp_scan(instructions, highest):
    prog = step_program(block_structure={"blocks": [Block("entry", instructions)]})
    assert _get_function_metadata(prog, "step$State")["num_temps"] == highest


def test_blocks_without_instructions_successors_or_liveness():
    blocks = {
        "blocks": [
            Block("entry", [], ["a", "b"], True),
            BareBlock("a", [{"op": "RETURN"}]),
            Block("b", [{"op": "RETURN"}], [], False),
        ]
    }
    prog = step_program(block_structure=blocks)
    assert _format_function_instructions(prog, "step$State") == (
        "Instructions for function 'step$State':\n\nBlock 'entry':\n\nBlock 'a':\n  [0] RETURN => return\n\n"
        "Block 'b':\n  [1] RETURN => return\n"
    )
    assert _format_function_metadata(prog, "step$State").endswith(
        "Instructions:\nBlock 'entry': (live)\n-> [a, b]\n\nBlock 'a': (dead)\n  [0] RETURN => return\n\n"
        "Block 'b': (dead)\n  [1] RETURN => return\n-> []\n"
    )


@pytest.mark.parametrize(
    "block_structure, listing, report_tail, record_structure",
    [
        ({"blocks": []}, "Function 'step$State' has no blocks", "\nInstructions:", {"blocks": []}),
        ({"guarantees_return": True}, "Function 'step$State' has no blocks", "\nInstructions:", {"guarantees_return": True}),
        ({}, "Function 'step$State' has no blocks", "\nInstructions:\n  (none)", None),
    ],
)
def test_block_structures_without_blocks(block_structure, listing, report_tail, record_structure):
    prog = step_program(block_structure=block_structure)
    assert _format_function_instructions(prog, "step$State") == listing
    assert _format_function_metadata(prog, "step$State").endswith(report_tail)
    assert _get_function_metadata(prog, "step$State")["block_structure"] == record_structure


def test_successor_labels_must_be_texts():
    prog = step_program(block_structure={"blocks": [Block("entry", [{"op": "RETURN"}], ["a", 7])]})
    with pytest.raises(TypeError) as err:
        _format_function_metadata(prog, "step$State")
    assert str(err.value) == "sequence item 1: expected str instance, int found"


def test_instruction_without_op():
    prog = step_program(block_structure={"blocks": [Block("entry", [{"op": "RETURN"}, {"temp": 1}])]})
    for details in (True, False):
        with pytest.raises(ValueError) as err:
            _format_function_instructions(prog, "step$State", details)
        assert str(err.value) == "Instruction missing required 'op' field: {'temp': 1}"
    with pytest.raises(ValueError, match="missing required 'op'"):
        _format_function_metadata(prog, "step$State")


def test_parameter_without_any_type_gets_no_entry():
    temps = TempTypeSequence([{}, ti("Float", storage="parameter")])
    prog = step_program(temp_types=temps, param_names=("a", "b", "c"))
    params = _get_function_metadata(prog, "step$State")["parameters"]
    assert [(p["name"], p["temp_register"], p["type"]) for p in params] == [
        ("a", 0, ti("Object", "State")),
        ("b", 1, ti("Float", storage="parameter")),
    ]


def test_temp_types_stored_from_a_mapping():
    prog = step_program(temp_types=dict(enumerate(STEP_TEMPS)))
    assert _format_function_instructions(prog, "step$State") == STEP_LISTING


def test_report_defaults():
    params = ("a", "b", "c", "d", "e", "f", "g", "h")
    defaults = [
        DefaultValue(True, None),
        DefaultValue(True, []),
        DefaultValue(True, True),
        DefaultValue(True, False),
        DefaultValue(True, 3),
        DefaultValue(True, 1e-05),
        DefaultValue(False),
        "not a default",
    ]
    temps = [ti("Int", storage="parameter")] * 9
    prog = step_program(defaults=defaults, temp_types=temps, param_names=params + ("i",))
    record = _get_function_metadata(prog, "step$State")
    assert [(p["has_default"], p["default"]) for p in record["parameters"]][:8] == [
        (True, None), (True, []), (True, True), (True, False), (True, 3), (True, 1e-05), (False, None), (False, None)
    ]
    lines = _format_function_metadata(prog, "step$State").split("\n")
    assert lines[3:12] == [
        "  [0] a: Parameter: Int = None",
        "  [1] b: Parameter: Int = []",
        "  [2] c: Parameter: Int = True",
        "  [3] d: Parameter: Int = False",
        "  [4] e: Parameter: Int = 3",
        "  [5] f: Parameter: Int = 1e-05",
        "  [6] g: Parameter: Int",
        "  [7] h: Parameter: Int",
        "  [8] i: Parameter: Int",
    ]


def test_two_blocks_flat_index_and_positions():
    blocks = {
        "blocks": [
            Block("entry", [{"op": "MOVE", "temp": 0, "src_temp": 1}, {"op": "JUMP"}]),
            Block("next", [{"op": "SYNC_WORLDS"}, {"op": "RETURN"}]),
        ]
    }
    prog = step_program(block_structure=blocks)
    listing = _format_function_instructions(prog, "step$State", False)
    assert [l for l in listing.split("\n") if l.startswith("  [")] == [
        "  [0] MOVE", "  [1] JUMP", "  [2] SYNC_WORLDS", "  [3] RETURN"
    ]
    triples = _get_all_instructions(blocks)
    assert [(label, pos, instr["op"]) for label, pos, instr in triples] == [
        ("entry", 0, "MOVE"), ("entry", 1, "JUMP"), ("next", 0, "SYNC_WORLDS"), ("next", 1, "RETURN")
    ]
    assert triples[0][2] is blocks["blocks"][0].instructions[0]


def test_label_map_and_flat_list_edges():
    first, second, other = Block("x", []), Block("x", [{"op": "RETURN"}]), Block("y", [])
    mapping = _get_label_to_block({"blocks": [first, other, second]})
    assert list(mapping) == ["x", "y"] and mapping["x"] is second and mapping["y"] is other
    assert _get_label_to_block(None) == {}
    assert _get_label_to_block({}) == {}
    assert _get_all_instructions(None) == []
    assert _get_all_instructions({"blocks": [first, other]}) == []


def test_listing_and_report_use_the_module_helpers(monkeypatch):
    from kestrix.interpreter import function_formatters

    calls = []

    def fake_line(instr, index, temp_types, label_to_index, prog):
        calls.append((instr["op"], index, type(temp_types).__name__, len(temp_types), label_to_index, prog))
        return f"  <{index}>"

    prog = step_program(temp_types=[])
    monkeypatch.setattr(function_formatters, "_format_instruction", fake_line)
    monkeypatch.setattr(function_formatters, "_format_type_with_storage", lambda t: "T+" + t["eo_runtime_type"])
    monkeypatch.setattr(function_formatters, "_format_type", lambda t: "T:" + t["eo_runtime_type"])
    assert _format_function_instructions(prog, "step$State").split("\n")[3:7] == ["  <0>", "  <1>", "  <2>", ""]
    assert calls[0] == ("LOAD_FIELD", 0, "TempTypeSequence", 0, None, prog)
    assert [c[1] for c in calls] == list(range(7))
    assert _format_function_instructions(prog, "step$State", False) == STEP_SHORT_LISTING
    report = _format_function_metadata(prog, "step$State").split("\n")
    assert report[3:8] == ["  [0] state: T+Object", "  [1] rate: T+Float", "", "Returns:", "  T:Float"]
    assert report[9:12] == ["Instructions:", "Block 'entry': (live)", "  <0>"]

    monkeypatch.setattr(function_formatters, "_get_function_metadata", lambda p, name: None)
    assert _format_function_metadata(prog, "step$State") == "Function 'step$State' not found in registry"
