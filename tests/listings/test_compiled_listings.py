"""Listings and reports of Morvel functions compiled by the driver."""

import pytest

from kestrix.interpreter.function_formatters import _format_function_instructions, _get_function_metadata
from kestrix.program import Program

from . import models as shapes


@pytest.fixture(scope="module")
def prog():
    program = Program()
    program.compile(
        shapes.shift, shapes.reset, shapes.is_green, shapes.both_positive, shapes.larger, shapes.first_tag,
        shapes.fresh_tags, shapes.scaled, shapes.guard, shapes.membership, shapes.joined, shapes.grow,
        shapes.copied, shapes.cell, shapes.rows, shapes.owner_or, shapes.never_none, shapes.placed,
    )
    return program


LISTINGS = {
    "shift$Spot$Float": """\
Instructions for function 'shift$Spot$Float':

Block 'entry':
  [0] LOAD_FIELD => temp[2] = temp[0].x (SSA: Float)
  [1] LOAD_CONST => temp[3] = 2.5 (SSA: Float)
  [2] MULT => temp[4] = temp[1] * temp[3] (SSA: Float)
  [3] ADD => temp[5] = temp[2] + temp[4] (SSA: Float)
  [4] STORE_FIELD => temp[0].x = temp[5] (Float)
  [5] LOAD_FIELD => temp[6] = temp[0].x (SSA: Float)
  [6] RETURN => return temp[6]
""",
    "reset$Spot": """\
Instructions for function 'reset$Spot':

Block 'entry':
  [0] LOAD_CONST => temp[1] = 0.0 (SSA: Float)
  [1] STORE_FIELD => temp[0].y = temp[1] (Float)
  [2] RETURN => return
""",
    "is_green$Spot": """\
Instructions for function 'is_green$Spot':

Block 'entry':
  [0] LOAD_FIELD => temp[1] = temp[0].tint (SSA: Enum(Color))
  [1] LOAD_CONST => temp[2] = 2 (SSA: Enum(Color))
  [2] EQ => temp[3] = temp[1] == temp[2] (SSA: Bool)
  [3] RETURN => return temp[3]
""",
    "larger$Int$Int": """\
Instructions for function 'larger$Int$Int':

Block 'entry':
  [0] GT => temp[3] = temp[0] > temp[1] (SSA: Bool)
  [1] JUMP_IF_FALSE => if false temp[3] -> else1

Block 'if1':
  [2] MOVE => temp[2] = temp[0] (Local: Int)
  [3] JUMP => after_if1

Block 'else1':
  [4] MOVE => temp[2] = temp[1] (Local: Int)
  [5] JUMP => after_if1

Block 'after_if1':
  [6] RETURN => return temp[2]
""",
    "first_tag$Spot": """\
Instructions for function 'first_tag$Spot':

Block 'entry':
  [0] LOAD_FIELD => temp[1] = temp[0].tags (SSA: list[Int])
  [1] LOAD_CONST => temp[2] = 0 (SSA: Int)
  [2] LIST_GET => temp[3] = temp[1][temp[2]] (SSA: Int)
  [3] RETURN => return temp[3]
""",
    "fresh_tags$Spot": """\
Instructions for function 'fresh_tags$Spot':

Block 'entry':
  [0] LOAD_CONST => temp[1] = 1 (SSA: Int)
  [1] LOAD_CONST => temp[2] = 2 (SSA: Int)
  [2] LOAD_CONST => temp[3] = 3 (SSA: Int)
  [3] NEW_LIST => temp[4] = [temp[1], temp[2], temp[3]] (SSA: list[Int])
  [4] STORE_FIELD => temp[0].tags = temp[4] (list[Int])
  [5] RETURN => return
""",
    "guard$Link$Int": """\
Instructions for function 'guard$Link$Int':

Block 'entry':
  [0] LOAD_CONST => temp[2] = 0 (SSA: Int)
  [1] GT => temp[3] = temp[1] > temp[2] (SSA: Bool)
  [2] ASSERT => ASSERT temp[3] , "k must be positive, it's required"
  [3] LOAD_CONST => temp[4] = 1.5 (SSA: Float)
  [4] LOAD_FIELD => temp[5] = temp[0].weights (SSA: list[Float])
  [5] LOAD_CONST => temp[6] = 0 (SSA: Int)
  [6] LIST_SET => temp[5][temp[6]] = temp[4]
  [7] LOAD_FIELD => temp[7] = temp[0].nxt (SSA: Object(Link?))
  [8] LOAD_NONE_REF => temp[8] = None (SSA: Object(KX!NoneType))
  [9] IS => temp[9] = temp[7] is temp[8] (SSA: Bool)
  [10] NOT => temp[10] = not temp[9] (SSA: Bool)
  [11] RETURN => return temp[10]
""",
    "membership$l1_Int$Int": """\
Instructions for function 'membership$l1_Int$Int':

Block 'entry':
  [0] LIST_CONTAINS => temp[3] = temp[1] in temp[0] (SSA: Bool)
  [1] JUMP_IF_TRUE => if true temp[3] -> OR1_A0

Block 'OR1_E1':
  [2] LIST_NOT_CONTAINS => temp[4] = temp[1] not in temp[0] (SSA: Bool)
  [3] MOVE => temp[2] = temp[4] (Local: Bool)
  [4] JUMP => OR1_J

Block 'OR1_A0':
  [5] MOVE => temp[2] = temp[3] (Local: Bool)
  [6] JUMP => OR1_J

Block 'OR1_J':
  [7] RETURN => return temp[2]
""",
    "joined$l1_Int$l1_Int": """\
Instructions for function 'joined$l1_Int$l1_Int':

Block 'entry':
  [0] LOAD_CONST => temp[2] = 2 (SSA: Int)
  [1] LIST_REPEAT => temp[3] = temp[1] * temp[2] (SSA: list[Int])
  [2] LIST_CONCAT => temp[4] = temp[0] + temp[3] (SSA: list[Int])
  [3] RETURN => return temp[4]
""",
    "grow$l1_Int": """\
Instructions for function 'grow$l1_Int':

Block 'entry':
  [0] LOAD_CONST => temp[1] = 3 (SSA: Int)
  [1] LIST_REPEAT_INPLACE => temp[0] *= temp[1]
  [2] LOAD_CONST => temp[2] = 4 (SSA: Int)
  [3] NEW_LIST => temp[3] = [temp[2]] (SSA: list[Int])
  [4] LIST_EXTEND => temp[0].extend(temp[3])
  [5] RETURN => return
""",
    "copied$l1_Int": """\
Instructions for function 'copied$l1_Int':

Block 'entry':
  [0] LIST_COPY => temp[1] = temp[0][:] (SSA: list[Int])
  [1] RETURN => return temp[1]
""",
    "cell$Grid": """\
Instructions for function 'cell$Grid':

Block 'entry':
  [0] LOAD_CONST => temp[1] = 3.0 (SSA: Float)
  [1] LOAD_FIELD => temp[2] = temp[0].cells (SSA: Object(KX!NDArray[float64, rank=2]))
  [2] LOAD_CONST => temp[3] = 1 (SSA: Int)
  [3] LOAD_CONST => temp[4] = 2 (SSA: Int)
  [4] ARRAY_SET => temp[2][temp[3], temp[4]] = temp[1]
  [5] LOAD_FIELD => temp[5] = temp[0].cells (SSA: Object(KX!NDArray[float64, rank=2]))
  [6] LOAD_CONST => temp[6] = 0 (SSA: Int)
  [7] LOAD_CONST => temp[7] = 1 (SSA: Int)
  [8] ARRAY_GET => temp[8] = temp[5][temp[6], temp[7]] (SSA: Float)
  [9] RETURN => return temp[8]
""",
    "rows$Grid": """\
Instructions for function 'rows$Grid':

Block 'entry':
  [0] LOAD_FIELD => temp[1] = temp[0].cells (SSA: Object(KX!NDArray[float64, rank=2]))
  [1] LOAD_CONST => temp[2] = 0 (SSA: Int)
  [2] CALL_BI => temp[3] = KX!numpy.shape_get(temp[1], temp[2]) (SSA: Int)
  [3] RETURN => return temp[3]
""",
    "owner_or$Grid$Spot": """\
Instructions for function 'owner_or$Grid$Spot':

Block 'entry':
  [0] LOAD_FIELD => temp[3] = temp[0].owner (SSA: Object(Spot?))
  [1] CAST => temp[4] = bool(temp[3]) (SSA: Bool)
  [2] JUMP_IF_TRUE => if true temp[4] -> OR1_A0

Block 'OR1_E1':
  [3] MOVE => temp[2] = temp[1] (Local: Object(Spot))
  [4] JUMP => OR1_J

Block 'OR1_A0':
  [5] CAST => temp[5] = Spot(temp[3]) (SSA: Object(Spot))
  [6] MOVE => temp[2] = temp[5] (Local: Object(Spot))
  [7] JUMP => OR1_J

Block 'OR1_J':
  [8] RETURN => return temp[2]
""",
    "never_none$Spot": """\
Instructions for function 'never_none$Spot':

Block 'entry':
  [0] LOAD_NONE_REF => temp[2] = None (SSA: Object(KX!NoneType))
  [1] CAST => temp[3] = bool(temp[2]) (SSA: Bool)
  [2] JUMP_IF_TRUE => if true temp[3] -> OR1_A0

Block 'OR1_E1':
  [3] MOVE => temp[1] = temp[0] (Local: Object(Spot))
  [4] JUMP => OR1_J

Block 'OR1_A0':
  [5] TRAP => TRAP: 'Unreachable: casting None to non-optional type in OR operation operand 0'

Block 'OR1_J':
  [6] RETURN => return temp[1]
""",
}


@pytest.mark.parametrize("name", list(LISTINGS))
def test_listing_of_a_compiled_function(prog, name):
    assert prog.format_function_instructions(name) == LISTINGS[name]
    assert _format_function_instructions(prog, name) == LISTINGS[name]


def test_every_compiled_function_lists(prog):
    for name in prog.compiled_functions():
        listing = prog.format_function_instructions(name)
        assert listing.startswith(f"Instructions for function '{name}':\n\nBlock 'entry':\n")
        assert listing.endswith("\n")
        assert " ?" not in listing and "[?]" not in listing


def test_short_listing_of_a_compiled_function(prog):
    assert prog.format_function_instructions("larger$Int$Int", include_details=False) == (
        "Instructions for function 'larger$Int$Int':\n\n"
        "Block 'entry':\n  [0] GT\n  [1] JUMP_IF_FALSE\n\n"
        "Block 'if1':\n  [2] MOVE\n  [3] JUMP\n\n"
        "Block 'else1':\n  [4] MOVE\n  [5] JUMP\n\n"
        "Block 'after_if1':\n  [6] RETURN\n"
    )


def test_report_with_branches(prog):
    assert prog.format_function_metadata("larger$Int$Int") == """\
Function: larger$Int$Int

Parameters (in temp registers):
  [0] a: Parameter: Int
  [1] b: Parameter: Int

Returns:
  Int

Instructions:
Block 'entry': (live)
  [0] GT => temp[3] = temp[0] > temp[1] (SSA: Bool)
  [1] JUMP_IF_FALSE => if false temp[3] -> else1
-> [else1, if1]

Block 'if1': (live)
  [2] MOVE => temp[2] = temp[0] (Local: Int)
  [3] JUMP => after_if1
-> [after_if1]

Block 'else1': (live)
  [4] MOVE => temp[2] = temp[1] (Local: Int)
  [5] JUMP => after_if1
-> [after_if1]

Block 'after_if1': (live)
  [6] RETURN => return temp[2]
-> []
"""


def test_report_of_a_procedure_with_an_object_parameter(prog):
    assert prog.format_function_metadata("reset$Spot") == """\
Function: reset$Spot

Parameters (in temp registers):
  [0] s: Parameter: Object(Spot)

Returns:
  None

Instructions:
Block 'entry': (live)
  [0] LOAD_CONST => temp[1] = 0.0 (SSA: Float)
  [1] STORE_FIELD => temp[0].y = temp[1] (Float)
  [2] RETURN => return
-> []
"""


@pytest.mark.parametrize(
    "name, parameter_lines",
    [
        ("scaled$Float$Float$Int$Bool$Float", [
            "  [0] x: Parameter: Float",
            "  [1] k: Parameter: Float = 2.0",
            "  [2] n: Parameter: Int = 3",
            "  [3] on: Parameter: Bool = True",
            "  [4] tiny: Parameter: Float = 1e-05",
        ]),
        ("placed$Spot$o_Spot$Float$Float$Bool", [
            "  [0] s: Parameter: Object(Spot)",
            "  [1] owner: Parameter: Object(Spot?) = None",
            "  [2] far: Parameter: Float = 1e+16",
            "  [3] flat: Parameter: Float = -0.0",
            "  [4] off: Parameter: Bool = False",
        ]),
    ],
)
def test_report_defaults(prog, name, parameter_lines):
    report = prog.format_function_metadata(name)
    assert report.split("\n")[2:9] == ["Parameters (in temp registers):", *parameter_lines, ""]
    defaults = [(p["has_default"], p["default"]) for p in _get_function_metadata(prog, name)["parameters"]]
    assert [has for has, _ in defaults] == [False, True, True, True, True]


def test_metadata_record(prog):
    record = _get_function_metadata(prog, "both_positive$Int$Int")
    param = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
    assert record["parameters"] == [
        {"name": "a", "temp_register": 0, "type": dict(param, storage_class="parameter"), "has_default": False,
         "default": None},
        {"name": "b", "temp_register": 1, "type": dict(param, storage_class="parameter"), "has_default": False,
         "default": None},
    ]
    assert record["returns"] == [dict(param, eo_runtime_type="Bool")]
    assert (record["num_params"], record["num_temps"]) == (2, 6)
    stored = prog._function_registry.get_instructions("both_positive$Int$Int")
    assert record["block_structure"]["blocks"] is stored["blocks"]
    assert [b.label for b in record["block_structure"]["blocks"]] == ["entry", "AND1_E1", "AND1_A0", "AND1_J"]


def test_names_the_program_does_not_know(prog):
    assert prog.format_function_instructions("nope") == "Function 'nope' not found in registry"
    assert prog.format_function_metadata("nope") == "Function 'nope' not found in registry"
    assert prog.get_function_metadata("nope") is None


def test_report_of_a_trap_block(prog):
    report = prog.format_function_metadata("never_none$Spot")
    assert report.endswith(
        "Block 'OR1_A0': (live)\n"
        "  [5] TRAP => TRAP: 'Unreachable: casting None to non-optional type in OR operation operand 0'\n"
        "-> []\n\n"
        "Block 'OR1_J': (live)\n  [6] RETURN => return temp[1]\n-> []\n"
    )


def test_builtin_call_result_is_counted_in_num_temps(prog):
    record = _get_function_metadata(prog, "rows$Grid")
    call = record["block_structure"]["blocks"][0].instructions[2]
    assert (call["op"], call["result_temps"]) == ("CALL_BI", [3])
    assert (record["num_params"], record["num_temps"]) == (1, 3)
