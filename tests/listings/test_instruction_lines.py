"""One listing line per instruction record: head, opcode forms, annotations and lookups."""

import math

import pytest

from kestrix.interpreter.function_formatters import (
    _format_instruction,
    _format_type,
    _format_type_with_storage,
    _temp_annotation,
)

from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.function_registry import FunctionRegistry

from .models import Holder, Point
from .programs import Program, add, classes, constants, local, signature, ssa, ti

FUNCTIONS = add(FunctionRegistry(), "main", signature([], []), [])
add(FUNCTIONS, "scale$Float", signature([ti("Float")], [ti("Float")]), ["x"])

PROG = Program(
    FUNCTIONS,
    constants(
        ints=[0, 7, 42],
        floats=[0.5, 2.5, 1e-05, 1e16, 0.0001, math.inf, -math.inf, math.nan, 3.0],
        strings=[
            "Point",
            "after_while2",
            "else1",
            "range() step cannot be zero",
            "KX!math.sqrt",
            "it's",
            "line\nbreak",
            "both ' and \"",
            "tab\there\x01\u00e9",
        ],
    ),
    classes(Point, Holder),
)



@pytest.fixture(scope="module", autouse=True)
def registries_let_go():
    """The registries made as the module loads are let go when its tests end:
    the module itself may live to the process's end (held by the test
    session), and the objects of the core it holds would be reported then."""
    global FUNCTIONS
    yield
    PROG._function_registry = PROG._constant_registry = PROG._dataclass_registry = None
    FUNCTIONS = None


INT, BOOL, FLOAT = ssa("Int"), ssa("Bool"), ssa("Float")
POINT = ssa("Object", "Point")
INT_LIST = local("Int", level=1)


def line(instr, index=0, types=None, prog=PROG):
    return _format_instruction(instr, index, types, None, prog)


# (instruction, index, temp types, program, expected line)
VALUE_OPS = [
    ({"op": "LOAD_CONST", "temp": 4, "const_index": 1}, 7, {4: FLOAT}, PROG, "  [7] LOAD_CONST => temp[4] = 2.5 (SSA: Float)"),
    ({"op": "LOAD_CONST", "temp": 4, "const_index": 1}, 7, {4: FLOAT}, None, "  [7] LOAD_CONST => temp[4] = ? (SSA: Float)"),
    ({"op": "LOAD_CONST", "temp": 4, "const_index": 1}, 7, None, PROG, "  [7] LOAD_CONST => temp[4] = ?"),
    ({"op": "LOAD_CONST", "temp": 4, "const_index": 1}, 7, {4: BOOL}, PROG, "  [7] LOAD_CONST => temp[4] = 7 (SSA: Bool)"),
    ({"op": "LOAD_CONST", "temp": 4, "const_index": 1}, 7, {4: ssa("Enum", "Color")}, PROG,
     "  [7] LOAD_CONST => temp[4] = 7 (SSA: Enum(Color))"),
    ({"op": "LOAD_CONST", "temp": 4, "const_index": 2}, 1, {4: INT}, PROG, "  [1] LOAD_CONST => temp[4] = 42 (SSA: Int)"),
    ({"op": "LOAD_CONST", "const_index": 1}, 1, {4: INT}, PROG, "  [1] LOAD_CONST => temp[?] = ?"),
    ({"op": "LOAD_CONST", "temp": 4, "const_index": -1}, 1, {4: INT}, PROG, "  [1] LOAD_CONST => temp[4] = ? (SSA: Int)"),
    ({"op": "LOAD_NONE_REF"}, 0, {0: INT}, PROG, "  [0] LOAD_NONE_REF => temp[?] = None"),
    ({"op": "LOAD_NONE_REF", "temp": 1}, 0, {1: local("Object", "Point", none=True)}, PROG,
     "  [0] LOAD_NONE_REF => temp[1] = None (Local: Object(Point?))"),
    ({"op": "LOAD_EMPTY_LIST", "temp": 3}, 2, {3: INT_LIST}, PROG, "  [2] LOAD_EMPTY_LIST => temp[3] = [] (Local: list[Int])"),
    ({"op": "LOAD_FIELD", "temp": 5, "obj_temp": 1, "field_index": 1}, 3, {1: POINT, 5: FLOAT}, PROG,
     "  [3] LOAD_FIELD => temp[5] = temp[1].y (SSA: Float)"),
    ({"op": "LOAD_FIELD", "temp": 5, "obj_temp": 1, "field_index": 2}, 3, {1: POINT, 5: FLOAT}, PROG,
     "  [3] LOAD_FIELD => temp[5] = temp[1].? (SSA: Float)"),
    ({"op": "LOAD_FIELD", "temp": 5, "obj_temp": 1, "field_index": 0}, 3, {1: local("Object", "Point", level=1), 5: FLOAT},
     PROG, "  [3] LOAD_FIELD => temp[5] = temp[1].? (SSA: Float)"),
    ({"op": "LOAD_FIELD", "temp": 5, "obj_temp": 1, "field_index": 0}, 3, {1: POINT, 5: FLOAT}, None,
     "  [3] LOAD_FIELD => temp[5] = temp[1].? (SSA: Float)"),
    ({"op": "LOAD_FIELD", "temp": 5, "obj_temp": 1, "field_index": -1}, 3, {1: POINT, 5: FLOAT}, PROG,
     "  [3] LOAD_FIELD => temp[5] = temp[1].? (SSA: Float)"),
    ({"op": "LOAD_FIELD", "temp": 5, "obj_temp": 1}, 3, {1: POINT, 5: FLOAT}, PROG,
     "  [3] LOAD_FIELD => temp[5] = temp[1].? (SSA: Float)"),
    ({"op": "STORE_FIELD", "temp": 2, "obj_temp": 1, "field_index": 0}, 6, {1: POINT, 2: INT}, PROG,
     "  [6] STORE_FIELD => temp[1].x = temp[2] (Float)"),
    ({"op": "STORE_FIELD", "temp": 2, "obj_temp": 1, "field_index": 0}, 6, {1: POINT, 2: INT}, None,
     "  [6] STORE_FIELD => temp[1].? = temp[2]"),
    ({"op": "STORE_FIELD", "temp": 2, "obj_temp": 1, "field_index": 0}, 6,
     {1: ssa("Object", "Holder"), 2: INT_LIST}, PROG, "  [6] STORE_FIELD => temp[1].items = temp[2] (const list[Int])"),
    ({"op": "STORE_FIELD", "obj_temp": 1, "field_index": 5}, 6, {1: POINT}, PROG, "  [6] STORE_FIELD => temp[1].? = temp[?]"),
    ({"op": "MOVE", "temp": 3, "src_temp": 0, "label": ["entry", "loop"]}, 0, {3: local("Int")}, PROG,
     "  [0] entry, loop: MOVE => temp[3] = temp[0] (Local: Int)"),
    ({"op": "MOVE", "temp": 3, "src_temp": 0, "label": []}, 0, {3: local("Int")}, PROG, "  [0] MOVE => temp[3] = temp[0] (Local: Int)"),
    ({"op": "MV_TMP", "temp": 3, "src_temp": 0}, 1, {0: INT, 3: local("Int")}, PROG, "  [1] MV_TMP => temp[3] = temp[0] (Local: Int)"),
    ({"op": "MOVE", "src_temp": 0}, 1, {0: INT}, PROG, "  [1] MOVE => temp[?] = temp[0]"),
    ({"op": "ADD", "temp": 9, "left_temp": 1, "right_temp": 2}, 4, {9: INT}, PROG, "  [4] ADD => temp[9] = temp[1] + temp[2] (SSA: Int)"),
    ({"op": "SUB", "temp": 9, "left_temp": 1, "right_temp": 2}, 4, {9: INT}, PROG, "  [4] SUB => temp[9] = temp[1] - temp[2] (SSA: Int)"),
    ({"op": "MULT", "temp": 9, "left_temp": 1, "right_temp": 2}, 4, {9: INT}, PROG, "  [4] MULT => temp[9] = temp[1] * temp[2] (SSA: Int)"),
    ({"op": "DIV", "temp": 9, "left_temp": 1, "right_temp": 2}, 4, {9: FLOAT}, PROG,
     "  [4] DIV => temp[9] = temp[1] / temp[2] (SSA: Float)"),
    ({"op": "FLOOR_DIV", "temp": 9, "left_temp": 1, "right_temp": 2}, 4, {9: INT}, PROG,
     "  [4] FLOOR_DIV => temp[9] = temp[1] // temp[2] (SSA: Int)"),
    ({"op": "MOD", "temp": 9, "left_temp": 1, "right_temp": 2}, 4, {9: INT}, PROG, "  [4] MOD => temp[9] = temp[1] % temp[2] (SSA: Int)"),
    ({"op": "POW", "temp": 9, "left_temp": 1, "right_temp": 2}, 4, {9: FLOAT}, PROG,
     "  [4] POW => temp[9] = temp[1] ** temp[2] (SSA: Float)"),
    ({"op": "SUB", "temp": 9, "right_temp": 2}, 4, None, None, "  [4] SUB => temp[9] = temp[?] - temp[2]"),
    ({"op": "EQ", "temp": 9, "left_temp": 7, "right_temp": 8}, 5, {9: BOOL}, PROG, "  [5] EQ => temp[9] = temp[7] == temp[8] (SSA: Bool)"),
    ({"op": "NE", "temp": 9, "left_temp": 7, "right_temp": 8}, 5, {9: BOOL}, PROG, "  [5] NE => temp[9] = temp[7] != temp[8] (SSA: Bool)"),
    ({"op": "LT", "temp": 9, "left_temp": 7, "right_temp": 8}, 5, {9: BOOL}, PROG, "  [5] LT => temp[9] = temp[7] < temp[8] (SSA: Bool)"),
    ({"op": "LE", "temp": 9, "left_temp": 7, "right_temp": 8}, 5, {9: BOOL}, PROG, "  [5] LE => temp[9] = temp[7] <= temp[8] (SSA: Bool)"),
    ({"op": "GT", "temp": 9, "left_temp": 7, "right_temp": 8}, 5, {9: BOOL}, PROG, "  [5] GT => temp[9] = temp[7] > temp[8] (SSA: Bool)"),
    ({"op": "GE", "temp": 9, "left_temp": 7, "right_temp": 8}, 5, {9: BOOL}, PROG, "  [5] GE => temp[9] = temp[7] >= temp[8] (SSA: Bool)"),
    ({"op": "IS", "temp": 9, "left_temp": 7, "right_temp": 8}, 5, {9: BOOL}, PROG, "  [5] IS => temp[9] = temp[7] is temp[8] (SSA: Bool)"),
    ({"op": "ISNOT", "temp": 9, "left_temp": 7, "right_temp": 8}, 5, {9: BOOL}, PROG,
     "  [5] ISNOT => temp[9] = temp[7] is not temp[8] (SSA: Bool)"),
]

GENERIC_FORMS = [
    ({"op": "SYNC_WORLDS"}, 12, None, PROG, "  [12] SYNC_WORLDS"),
    ({"op": "MOVE_WORLD_RESULT", "temp": 4, "src_temp": 3}, 2, {4: INT}, PROG, "  [2] MOVE_WORLD_RESULT temp=4"),
    ({"op": "CALL_SELF", "func_index": 0, "arg_temps": [1], "result_temps": [2]}, 3, {2: INT}, PROG, "  [3] CALL_SELF"),
    ({"op": "FOO", "value": "x", "temp": 1, "right_temp": 2}, 0, None, None, "  [0] FOO value='x' temp=1 right_temp=2"),
    ({"op": "FOO", "right_temp": 6, "left_temp": 5, "temp": 4, "field_name": "f", "obj_temp": 3, "value": 1.5, "src_temp": 9},
     1, None, None, "  [1] FOO value=1.5 obj_temp=3 field='f' temp=4 left_temp=5 right_temp=6"),
    ({"op": "BAR", "label": ["entry"]}, 1, None, None, "  [1] entry: BAR"),
    ({"op": 7, "temp": 1, "left_temp": 2, "right_temp": 3}, 1, None, None, "  [1] 7 temp=1 left_temp=2 right_temp=3"),
]

CONTROL_FLOW_AND_CALLS = [
    ({"op": "RETURN", "temps": [4, 7]}, 9, {4: INT}, PROG, "  [9] RETURN => return temp[4], temp[7]"),
    ({"op": "RETURN"}, 9, None, PROG, "  [9] RETURN => return"),
    ({"op": "RETURN", "temps": []}, 9, None, PROG, "  [9] RETURN => return"),
    ({"op": "JUMP", "jump_type": "break", "target_label_index": 1}, 12, None, PROG, "  [12] BREAK => after_while2"),
    ({"op": "JUMP", "target_label_index": 1}, 12, None, PROG, "  [12] JUMP => after_while2"),
    ({"op": "JUMP", "jump_type": "break", "target_label_index": 1}, 12, None, None, "  [12] BREAK => ?"),
    ({"op": "JUMP", "jump_type": "continue", "target_label_index": 1, "label": ["JUMP_back"]}, 3, None, PROG,
     "  [3] CONTINUE_back: CONTINUE => after_while2"),
    ({"op": "JUMP", "jump_type": "", "target": "somewhere"}, 3, None, None, "  [3] JUMP => somewhere"),
    ({"op": "JUMP_IF_FALSE", "temp": 3, "target_label_index": 2}, 4, {3: BOOL}, PROG,
     "  [4] JUMP_IF_FALSE => if false temp[3] -> else1"),
    ({"op": "JUMP_IF_FALSE", "target_label_index": 2}, 4, None, PROG, "  [4] JUMP_IF_FALSE => if false temp[?] -> else1"),
    ({"op": "JUMP_IF_TRUE", "temp": 3, "target_label_index": 2}, 4, None, None, "  [4] JUMP_IF_TRUE => if true temp[3] -> ?"),
    ({"op": "TRAP", "error_msg_index": 3}, 8, None, PROG, "  [8] TRAP => TRAP: 'range() step cannot be zero'"),
    ({"op": "TRAP", "error_msg_index": 3}, 8, None, None, "  [8] TRAP => TRAP: 'Unreachable code executed'"),
    ({"op": "TRAP"}, 8, None, PROG, "  [8] TRAP => TRAP: 'Unreachable code executed'"),
    ({"op": "ASSERT", "condition_temp": 5}, 2, None, None, "  [2] ASSERT => ASSERT temp[5] , 'Assertion failed'"),
    ({"op": "ASSERT", "condition_temp": 5, "error_msg_index": 5}, 2, None, PROG, "  [2] ASSERT => ASSERT temp[5] , \"it's\""),
    ({"op": "ASSERT", "condition_temp": 5, "error_msg_index": 6}, 2, None, PROG, "  [2] ASSERT => ASSERT temp[5] , 'line\\nbreak'"),
    ({"op": "ASSERT", "condition_temp": 5, "error_msg_index": 7}, 2, None, PROG,
     "  [2] ASSERT => ASSERT temp[5] , 'both \\' and \"'"),
    ({"op": "ASSERT", "condition_temp": 5, "error_msg_index": 8}, 2, None, PROG,
     "  [2] ASSERT => ASSERT temp[5] , 'tab\\there\\x01\u00e9'"),
    ({"op": "ASSERT"}, 2, None, PROG, "  [2] ASSERT => ASSERT temp[?] , 'Assertion failed'"),
    ({"op": "CAST", "temp": 6, "src_temp": 2}, 1, {6: FLOAT}, PROG, "  [1] CAST => temp[6] = float(temp[2]) (SSA: Float)"),
    ({"op": "CAST", "temp": 6, "src_temp": 2}, 1, {6: ssa("Enum", "Color")}, PROG,
     "  [1] CAST => temp[6] = Color(temp[2]) (SSA: Enum(Color))"),
    ({"op": "CAST", "temp": 6, "src_temp": 2}, 1, {6: BOOL, 2: FLOAT}, PROG, "  [1] CAST => temp[6] = bool(temp[2]) (SSA: Bool)"),
    ({"op": "CAST", "temp": 6, "src_temp": 2}, 1, {6: INT}, PROG, "  [1] CAST => temp[6] = int(temp[2]) (SSA: Int)"),
    ({"op": "CAST", "temp": 6, "src_temp": 2}, 1, {6: POINT}, PROG, "  [1] CAST => temp[6] = Point(temp[2]) (SSA: Object(Point))"),
    ({"op": "CAST", "temp": 6, "src_temp": 2}, 1, {6: ssa("Float", level=2, is_const=True)}, PROG,
     "  [1] CAST => temp[6] = const list[list[Float]](temp[2]) (SSA: const list[list[Float]])"),
    ({"op": "CAST", "temp": 6, "src_temp": 2}, 1, None, PROG, "  [1] CAST => temp[6] = unknown(temp[2])"),
    ({"op": "CAST", "src_temp": 2}, 1, {6: INT}, PROG, "  [1] CAST => temp[?] = unknown(temp[2])"),
    ({"op": "NOT", "temp": 8, "src_temp": 7}, 1, {7: BOOL, 8: BOOL}, PROG, "  [1] NOT => temp[8] = not temp[7] (SSA: Bool)"),
    ({"op": "LEN", "temp": 9, "src_temp": 3}, 1, {3: INT_LIST, 9: INT}, PROG, "  [1] LEN => temp[9] = len(temp[3]) (SSA: Int)"),
    ({"op": "CALL", "func_index": 1, "arg_temps": [1, 2], "result_temps": [5]}, 3, {5: FLOAT}, PROG,
     "  [3] CALL => temp[5] = scale$Float(temp[1], temp[2]) (SSA: Float)"),
    ({"op": "CALL", "func_index": 1, "arg_temps": [1, 2], "result_temps": [5]}, 3, {5: FLOAT}, None,
     "  [3] CALL => temp[5] = ?(temp[1], temp[2]) (SSA: Float)"),
    ({"op": "CALL", "func_index": 9, "arg_temps": [1, 2], "result_temps": [5]}, 3, {5: FLOAT}, PROG,
     "  [3] CALL => temp[5] = ?(temp[1], temp[2]) (SSA: Float)"),
    ({"op": "CALL", "func_index": 0, "arg_temps": [], "result_temps": []}, 3, {0: INT}, PROG, "  [3] CALL => main()"),
    ({"op": "CALL", "func_index": 0}, 3, None, PROG, "  [3] CALL => main()"),
    ({"op": "CALL", "func_index": 0, "result_temps": [5, 6]}, 3, {6: INT}, PROG, "  [3] CALL => temp[5], temp[6] = main() (SSA: Int)"),
    ({"op": "CALL", "func_index": 0, "result_temps": [5, 6]}, 3, {5: FLOAT, 6: INT}, PROG,
     "  [3] CALL => temp[5], temp[6] = main() (SSA: Float, SSA: Int)"),
    ({"op": "CALL", "func_index": 0, "result_temps": [5, 6]}, 3, None, PROG, "  [3] CALL => temp[5], temp[6] = main()"),
    ({"op": "CALL", "arg_temps": [1], "result_temps": [5]}, 3, None, PROG, "  [3] CALL => temp[5] = ?(temp[1])"),
    ({"op": "CALL_BI", "builtin_method_name_index": 4, "arg_temps": [3], "result_temps": [4]}, 6, {4: FLOAT}, PROG,
     "  [6] CALL_BI => temp[4] = KX!math.sqrt(temp[3]) (SSA: Float)"),
    ({"op": "CALL_BI", "builtin_method_name_index": 99, "arg_temps": [3], "result_temps": [4]}, 6, {4: FLOAT}, PROG,
     "  [6] CALL_BI => temp[4] = ?(temp[3]) (SSA: Float)"),
    ({"op": "CALL_BI", "builtin_method_name_index": None, "arg_temps": [3], "result_temps": [4]}, 6, {4: FLOAT}, PROG,
     "  [6] CALL_BI => temp[4] = ?(temp[3]) (SSA: Float)"),
    ({"op": "CALL_BI", "builtin_method_name_index": 4, "arg_temps": [3], "result_temps": [4]}, 6, {4: FLOAT}, object(),
     "  [6] CALL_BI => temp[4] = ?(temp[3]) (SSA: Float)"),
    ({"op": "CALL_BI", "builtin_method_name_index": 4, "arg_temps": [3]}, 6, {4: FLOAT}, PROG, "  [6] CALL_BI => KX!math.sqrt(temp[3])"),
]

ALLOCATION_LISTS_ARRAYS = [
    ({"op": "NEW", "class_name_index": 0, "arg_temps": [1, 2], "temp": 5}, 4, {5: POINT}, PROG,
     "  [4] NEW => temp[5] = new Point(temp[1], temp[2]) (SSA: Object(Point))"),
    ({"op": "NEW", "class_name_index": 0, "arg_temps": [1, 2], "temp": 5}, 4, {5: POINT}, None,
     "  [4] NEW => temp[5] = new ?(temp[1], temp[2]) (SSA: Object(Point))"),
    ({"op": "NEW", "class_name_index": 9, "arg_temps": [1, 2], "temp": 5}, 4, {5: POINT}, PROG,
     "  [4] NEW => temp[5] = new ?(temp[1], temp[2]) (SSA: Object(Point))"),
    ({"op": "NEW", "class_name_index": -1, "arg_temps": [1, 2], "temp": 5}, 4, {5: POINT}, PROG,
     "  [4] NEW => temp[5] = new ?(temp[1], temp[2]) (SSA: Object(Point))"),
    ({"op": "NEW", "class_name_index": None, "arg_temps": None, "temp": 5}, 4, {5: POINT}, PROG,
     "  [4] NEW => temp[5] = new ?() (SSA: Object(Point))"),
    ({"op": "NEW_UNINIT", "class_name_index": 0, "temp": 7}, 4, {7: POINT}, PROG,
     "  [4] NEW_UNINIT => temp[7] = new_uninit Point() (SSA: Object(Point))"),
    ({"op": "NEW_LIST", "temp": 8, "arg_temps": []}, 1, {8: INT_LIST}, PROG, "  [1] NEW_LIST => temp[8] = [] (Local: list[Int])"),
    ({"op": "NEW_LIST", "temp": 8, "arg_temps": [1, 2, 3]}, 1, {8: INT_LIST}, PROG,
     "  [1] NEW_LIST => temp[8] = [temp[1], temp[2], temp[3]] (Local: list[Int])"),
    ({"op": "LIST_APPEND", "value_temp": 6}, 1, {6: INT}, PROG, "  [1] LIST_APPEND => temp[?].append(temp[6])"),
    ({"op": "LIST_APPEND", "list_temp": 3, "value_temp": 6}, 1, {3: INT_LIST, 6: INT}, PROG,
     "  [1] LIST_APPEND => temp[3].append(temp[6])"),
    ({"op": "LIST_RESERVE", "list_temp": 3, "capacity_temp": 4}, 1, None, PROG, "  [1] LIST_RESERVE => temp[3].reserve(temp[4])"),
    ({"op": "LIST_GET", "temp": 9, "list_temp": 3, "index_temp": 4}, 1, {9: INT}, PROG,
     "  [1] LIST_GET => temp[9] = temp[3][temp[4]] (SSA: Int)"),
    ({"op": "LIST_GET_S", "temp": 7, "list_temp": 3, "index_temp": 4}, 1, {7: INT}, PROG,
     "  [1] LIST_GET_S => temp[7] = temp[3][temp[4]] (safe) (SSA: Int)"),
    ({"op": "LIST_SET", "list_temp": 3, "index_temp": 4, "value_temp": 6}, 1, {3: INT_LIST}, PROG,
     "  [1] LIST_SET => temp[3][temp[4]] = temp[6]"),
    ({"op": "ARRAY_GET", "temp": 9, "array_temp": 2, "index_temps": [4, 5]}, 1,
     {9: FLOAT, 2: ssa("Object", "KX!NDArray", ndarray_dtype="float64", ndarray_rank=2)}, PROG,
     "  [1] ARRAY_GET => temp[9] = temp[2][temp[4], temp[5]] (SSA: Float)"),
    ({"op": "ARRAY_SET", "array_temp": 2, "index_temps": [4], "value_temp": 6}, 1, None, PROG,
     "  [1] ARRAY_SET => temp[2][temp[4]] = temp[6]"),
    ({"op": "ARRAY_SET", "array_temp": 2, "value_temp": 6}, 1, None, PROG, "  [1] ARRAY_SET => temp[2][] = temp[6]"),
    ({"op": "LIST_COPY", "temp": 10, "src_temp": 3}, 1, {10: ssa("Int", level=1)}, PROG,
     "  [1] LIST_COPY => temp[10] = temp[3][:] (SSA: list[Int])"),
    ({"op": "LIST_CLEAR", "list_temp": 3}, 1, {3: INT_LIST}, PROG, "  [1] LIST_CLEAR => temp[3].clear()"),
    ({"op": "LIST_EXTEND", "list_temp": 3, "other_temp": 10}, 1, None, PROG, "  [1] LIST_EXTEND => temp[3].extend(temp[10])"),
    ({"op": "LIST_CONCAT", "temp": 11, "left_temp": 3, "right_temp": 10}, 1, {11: ssa("Int", level=1)}, PROG,
     "  [1] LIST_CONCAT => temp[11] = temp[3] + temp[10] (SSA: list[Int])"),
    ({"op": "LIST_REPEAT", "temp": 11, "list_temp": 3, "count_temp": 9}, 1, {11: ssa("Int", level=1)}, PROG,
     "  [1] LIST_REPEAT => temp[11] = temp[3] * temp[9] (SSA: list[Int])"),
    ({"op": "LIST_REPEAT_INPLACE", "list_temp": 3, "count_temp": 9}, 1, {3: INT_LIST}, PROG,
     "  [1] LIST_REPEAT_INPLACE => temp[3] *= temp[9]"),
    ({"op": "LIST_POP", "temp": 9, "list_temp": 3}, 1, {9: INT}, PROG, "  [1] LIST_POP => temp[9] = temp[3].pop() (SSA: Int)"),
    ({"op": "LIST_POP", "list_temp": 3}, 1, {9: INT}, PROG, "  [1] LIST_POP => temp[?] = temp[3].pop()"),
    ({"op": "LIST_CONTAINS", "temp": 7, "value_temp": 9, "list_temp": 3}, 1, {7: BOOL}, PROG,
     "  [1] LIST_CONTAINS => temp[7] = temp[9] in temp[3] (SSA: Bool)"),
    ({"op": "LIST_NOT_CONTAINS", "temp": 7, "value_temp": 9, "list_temp": 3}, 1, {7: BOOL}, PROG,
     "  [1] LIST_NOT_CONTAINS => temp[7] = temp[9] not in temp[3] (SSA: Bool)"),
]


@pytest.mark.parametrize(
    "instr, index, types, prog, expected",
    VALUE_OPS + GENERIC_FORMS + CONTROL_FLOW_AND_CALLS + ALLOCATION_LISTS_ARRAYS,
)
def test_instruction_line(instr, index, types, prog, expected):
    before = {k: (list(v) if isinstance(v, list) else v) for k, v in instr.items()}
    assert line(instr, index, types, prog) == expected
    assert instr == before


@pytest.mark.parametrize(
    "position, text",
    [(0, "0.5"), (2, "1e-05"), (3, "1e+16"), (4, "0.0001"), (5, "inf"), (6, "-inf"), (7, "nan"), (8, "3.0")],
)
def test_float_constants_print_like_python_repr(position, text):
    instr = {"op": "LOAD_CONST", "temp": 0, "const_index": position}
    assert line(instr, 0, {0: FLOAT}) == f"  [0] LOAD_CONST => temp[0] = {text} (SSA: Float)"


def test_list_of_float_destination_reads_the_int_pool():
    instr = {"op": "LOAD_CONST", "temp": 0, "const_index": 1}
    assert line(instr, 0, {0: ssa("Float", level=1)}) == "  [0] LOAD_CONST => temp[0] = 7 (SSA: list[Float])"


def test_entry_points_take_keywords_and_none():
    instr = {"op": "MOVE", "temp": 3, "src_temp": 0}
    assert _format_instruction(instr=instr, index=None, temp_types={3: INT}, label_to_index=None, prog=None) == (
        "  [None] MOVE => temp[3] = temp[0] (SSA: Int)"
    )
    assert _temp_annotation(temp=None, temp_types={None: INT}) == " (SSA: Int)"
    assert _temp_annotation(None, None) == ""
    assert _format_type_with_storage(type_dict=INT) == "SSA: Int"
    assert _format_type(type_dict=INT) == "Int"
    with pytest.raises(TypeError, match="not iterable"):
        _format_type(None)


def test_label_to_index_is_never_read():
    instr = {"op": "JUMP", "target_label_index": 1}
    assert _format_instruction(instr, 0, None, {"after_while2": 99}, PROG) == _format_instruction(instr, 0, None, None, PROG)


@pytest.mark.parametrize(
    "instr, message",
    [
        ({"temp": 1}, "Instruction missing required 'op' field: {'temp': 1}"),
        (
            {"label": ["entry"], "arg_temps": [1, 2], "name": "x"},
            "Instruction missing required 'op' field: {'label': ['entry'], 'arg_temps': [1, 2], 'name': 'x'}",
        ),
    ],
)
def test_record_without_op(instr, message):
    with pytest.raises(ValueError) as err:
        line(instr)
    assert str(err.value) == message


class FieldTypeFails(DataclassRegistry):
    """A class registry whose field-type lookup fails with the given error."""

    def __init__(self, error):
        super().__init__()
        self.add_dataclasses([Point])
        self.error = error

    def get_field_type(self, class_name, field_name):
        raise self.error


class FieldTypeRefused(DataclassRegistry):
    """A class registry that refuses the field-type lookup as the front end
    refuses a field it does not know."""

    def __init__(self):
        super().__init__()
        self.add_dataclasses([Point])

    def get_field_type(self, class_name, field_name):
        return super().get_field_type(class_name, "no_such_field")


class Refused(ValueError):
    """A refusal of the registry's own class, derived from ValueError."""


@pytest.mark.parametrize("registry", [FieldTypeRefused, lambda: FieldTypeFails(ValueError("no such field")),
                                      lambda: FieldTypeFails(Refused("no such field"))],
                         ids=["own-refusal", "ValueError", "subclass"])
def test_store_field_without_field_type_has_no_annotation(registry):
    prog = Program(class_registry=registry())
    instr = {"op": "STORE_FIELD", "temp": 2, "obj_temp": 1, "field_index": 1}
    assert line(instr, 0, {1: POINT}, prog) == "  [0] STORE_FIELD => temp[1].y = temp[2]"


@pytest.mark.parametrize("error_class", [KeyError, TypeError, TimeoutError])
def test_store_field_other_errors_reach_the_caller(error_class):
    error = error_class("no such field")
    prog = Program(class_registry=FieldTypeFails(error))
    with pytest.raises(error_class) as caught:
        line({"op": "STORE_FIELD", "temp": 2, "obj_temp": 1, "field_index": 1}, 0, {1: POINT}, prog)
    assert caught.value is error


@pytest.mark.parametrize(
    "instr, types, prog, error, message",
    [
        ({"op": "LOAD_CONST", "temp": 0, "const_index": 3}, {0: INT}, PROG, IndexError, None),
        ({"op": "LOAD_FIELD", "temp": 0, "obj_temp": 1, "field_index": 0}, {1: ssa("Object", "Ghost")}, PROG, ValueError,
         "Unknown class 'Ghost'"),
        ({"op": "STORE_FIELD", "temp": 0, "obj_temp": 1, "field_index": 0}, {1: ssa("Object", "Ghost")}, PROG, ValueError,
         "Unknown class 'Ghost'"),
        ({"op": "CAST", "temp": 0, "src_temp": 1}, {0: ssa("Union")}, PROG, ValueError,
         "Cannot format CAST instruction: unhandled destination type Union"),
        ({"op": "CAST", "temp": 0, "src_temp": 1}, {0: {"list_level": 0, "storage_class": "ssa"}}, PROG, KeyError, None),
        ({"op": "JUMP", "target_label_index": 50}, None, PROG, IndexError, None),
        ({"op": "TRAP", "error_msg_index": 50}, None, PROG, IndexError, None),
        ({"op": "JUMP", "target_label_index": 0}, None, object(), AttributeError, None),
        ({"op": "ASSERT", "condition_temp": 1, "error_msg_index": 0}, None, object(), AttributeError, None),
        ({"op": "CALL", "func_index": 0}, None, object(), AttributeError, None),
        ({"op": "CALL_BI", "builtin_method_name_index": "x", "arg_temps": []}, None, PROG, TypeError, None),
    ],
)
def test_failed_lookups_reach_the_caller(instr, types, prog, error, message):
    with pytest.raises(error) as err:
        line(instr, 0, types, prog)
    if message is not None:
        assert str(err.value) == message


@pytest.mark.parametrize(
    "temp_types, annotated",
    [
        ([INT] * 12, {0, 11}),  # a sequence holds exactly the temps 0 to its length less one
        ([], set()),
        ({}, set()),
        ({12: INT, "?": INT}, {12}),
        (None, set()),
    ],
)
def test_known_temps(temp_types, annotated):
    for temp in (0, 11, 12, -1):
        expected = " (SSA: Int)" if temp in annotated else ""
        assert _temp_annotation(temp, temp_types) == expected
    assert line({"op": "LOAD_NONE_REF"}, 0, temp_types) == "  [0] LOAD_NONE_REF => temp[?] = None"


@pytest.mark.parametrize(
    "storage, text",
    [("ssa", "SSA: Int"), ("SSA", "SSA: Int"), ("local", "Local: Int"), ("parameter", "Parameter: Int"),
     ("PARAMETER", "Parameter: Int"), ("", "Int"), (None, "Int")],
)
def test_storage_class_label(storage, text):
    assert _format_type_with_storage(ti("Int", storage=storage)) == text
    if storage:
        assert line({"op": "MOVE", "temp": 0, "src_temp": 1}, 0, {0: ti("Int", storage=storage)}).endswith(f" ({text})")


@pytest.mark.parametrize(
    "record, text",
    [
        (ti("Int"), "Int"),
        (ti("Int", none=True), "Int"),
        (ti("Bool", level=1), "list[Bool]"),
        (ti("Float", level=2, is_const=True), "const list[list[Float]]"),
        (ti("Object", "Pt", none=True), "Object(Pt?)"),
        (ti("Object", "Pt", level=1, none=True, compare=False), "list[Object(Pt?)]"),
        (ti("Object", "KX!NDArray", ndarray_dtype="float64", ndarray_rank=2), "Object(KX!NDArray[float64, rank=2])"),
        (ti("Object", "KX!NDArray", ndarray_dtype="float64"), "Object(KX!NDArray[float64])"),
        (ti("Object", "KX!NDArray", ndarray_dtype="int64", ndarray_rank=1, is_const=True),
         "const Object(KX!NDArray[int64, rank=1])"),
        (ti("Enum", "StateCategory", level=1), "list[Enum(StateCategory)]"),
        (ti("Enum"), "Enum"),
        (ti("Union", eo_union_members=[ti("Int"), ti("Float")]), "Union"),
        ({"eo_runtime_type": "Object"}, "Object()"),
    ],
)
def test_type_text(record, text):
    assert _format_type(record) == text
    assert _format_type_with_storage(dict(record, storage_class="local")) == "Local: " + text


def test_type_text_needs_a_category():
    with pytest.raises(KeyError):
        _format_type({"instance_type": "Pt"})


@pytest.mark.parametrize(
    "instr, index, types, prog, error",
    [
        (None, 0, None, None, TypeError),
        (["op", "MOVE"], 0, None, None, TypeError),
        ({"op": "LOAD_CONST", "temp": 0, "const_index": 0}, 0, 5, PROG, TypeError),
        ({"op": "RETURN", "temps": 3}, 0, None, None, TypeError),
        ({"op": "MOVE", "temp": 0, "src_temp": 1}, 0, {0: {"eo_runtime_type": "Int", "list_level": "one"}}, None, TypeError),
        ({"op": "LOAD_CONST", "temp": 0, "const_index": "first"}, 0, {0: INT}, PROG, TypeError),
    ],
)
def test_malformed_input_raises_a_python_error(instr, index, types, prog, error):
    with pytest.raises(error):
        line(instr, index, types, prog)
