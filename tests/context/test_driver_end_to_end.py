"""The function driver on real Morvel functions."""

import pytest

from kestrix.interpreter.ast_extraction import extract_function_ast
from kestrix.interpreter.instruction_generator import _generate_instructions
from .compile_helpers import Unit, shape, storage
from .models import driver_models as m

FILE = m.__file__
EMPTY_AST = extract_function_ast(m.empty_procedure)


def test_empty_procedure_gets_entry_and_return():
    blocks, temps = Unit().compile(m.empty_procedure)
    assert blocks["guarantees_return"] is True
    assert list(blocks) == ["blocks", "guarantees_return"]
    assert shape(blocks) == [("entry", [], False, True, [("RETURN", [])])]
    assert blocks["blocks"][0].instructions == [{"op": "RETURN", "temps": [], "operand_list": []}]
    assert temps == {}


def test_missing_return_names_the_last_statement():
    with pytest.raises(ValueError) as exc:
        Unit().compile(m.empty_function)
    assert str(exc.value) == (
        f"In function 'empty_function' ({FILE}), line 2: Function declares return values but control can reach "
        "the end without returning. Add a return statement on all code paths.\n"
        "  Line 1: def empty_function() -> int:\n"
        "  Line 2:     pass"
    )


def test_missing_return_after_a_conditional_expression():
    with pytest.raises(ValueError, match="line 2: Function declares return values but control can reach the end"):
        Unit().compile(m.missing_value)


def test_storage_classes_and_operand_lists():
    blocks, temps = Unit().compile(m.locals_and_temps)
    assert shape(blocks) == [("entry", [], False, True, [
        ("LOAD_CONST", [0, 2]), ("ADD", [0, 2, 3]), ("MOVE", [3, 4]), ("LOAD_CONST", [1, 5]),
        ("MULT", [4, 5, 6]), ("MOVE", [6, 4]), ("CAST", [4, 7]), ("ADD", [7, 1, 8]), ("RETURN", [8])])]
    assert storage(temps) == {0: "parameter", 1: "parameter", 2: "ssa", 3: "ssa", 4: "local", 5: "ssa",
                              6: "ssa", 7: "ssa", 8: "ssa"}
    assert temps[1]["eo_runtime_type"] == "Float" and temps[7]["eo_runtime_type"] == "Float"
    assert list(temps[0]) == ["eo_runtime_type", "instance_type", "list_level", "eo_can_be_none", "storage_class"]


@pytest.mark.parametrize("func, last", [
    (m.procedure_with_work, ("RETURN", [])),
    (m.explicit_return, ("RETURN", [])),
])
def test_one_return_closes_a_procedure(func, last):
    blocks, _ = Unit().compile(func)
    [(label, succ, falls, live, instrs)] = shape(blocks)
    assert (label, succ, falls, live) == ("entry", [], False, True)
    assert instrs[-1] == last
    assert [op for op, _ in instrs].count("RETURN") == 1


def test_dead_code_after_a_return():
    blocks, _ = Unit().compile(m.dead_after_return)
    assert blocks["guarantees_return"] is True
    assert shape(blocks) == [
        ("entry", [], False, True, [("RETURN", [0])]),
        ("block1", ["End"], True, False, [("LOAD_CONST", [0, 1]), ("MOVE", [1, 2])]),
    ]


def test_unreachable_last_block_of_a_procedure_still_returns():
    blocks, _ = Unit().compile(m.procedure_dead_end)
    assert shape(blocks) == [
        ("entry", [], False, True, [("RETURN", [])]),
        ("block1", [], False, False, [("MOVE", [0, 1]), ("RETURN", [])]),
    ]


def test_conditional_expression_blocks_and_edges():
    blocks, temps = Unit().compile(m.pick)
    assert shape(blocks) == [
        ("entry", ["else1", "if1"], True, True, [("JUMP_IF_FALSE", [0, 0])]),
        ("if1", ["after_if1"], False, True, [("MOVE", [1, 3]), ("JUMP", [1])]),
        ("else1", ["after_if1"], False, True, [("MOVE", [2, 3]), ("JUMP", [1])]),
        ("after_if1", [], False, True, [("RETURN", [3])]),
    ]
    assert storage(temps)[3] == "local"


def test_nested_conditionals_draw_labels_from_one_family():
    blocks, _ = Unit().compile(m.nested_pick)
    assert [b.label for b in blocks["blocks"]] == ["entry", "if1", "if2", "else2", "after_if2", "else1", "after_if1"]
    assert all(b.is_live for b in blocks["blocks"])


def test_and_or_chain():
    blocks, temps = Unit().compile(m.chain)
    labels = [b.label for b in blocks["blocks"]]
    assert labels[0] == "entry" and labels[-1] == "OR1_J"
    assert all(b.is_live for b in blocks["blocks"])
    last = blocks["blocks"][-1]
    assert last.next_blocks == [] and last.instructions[-1]["op"] == "RETURN"
    merge = last.instructions[-1]["temps"][0]
    assert temps[merge]["storage_class"] == "local"


def test_every_emitted_record_has_its_operand_list_last():
    blocks, _ = Unit().compile(m.every_value)
    records = [i for b in blocks["blocks"] for i in b.instructions]
    assert {i["op"] for i in records} >= {"LOAD_CONST", "SUB", "DIV", "FLOOR_DIV", "MOD", "POW",
                                          "LIST_CONTAINS", "NOT", "NE", "LT", "RETURN"}
    for record in records:
        keys = list(record)
        assert keys[0] == "op" and keys[-1] == "operand_list"


def test_records_keep_their_identity_after_compilation():
    blocks, _ = Unit().compile(m.pick)
    entry = blocks["blocks"][0]
    assert entry.instructions is entry.instructions
    assert entry.instructions[0] is entry.instructions[0]


def test_temps_of_one_type_get_records_of_their_own():
    _, temps = Unit().compile(m.every_value)
    by_type = {}
    for t, info in temps.items():
        by_type.setdefault(tuple(sorted(info.items())), []).append(t)
    shared = next(ts for ts in by_type.values() if len(ts) > 1)
    first, second = (temps[t] for t in shared[:2])
    assert first == second and first is not second
    first["instance_type"] = "Changed"
    assert second["instance_type"] != "Changed"


def test_compiling_twice_gives_the_same_result():
    unit = Unit()
    first = unit.compile(m.every_value)
    pools = list(unit.pools.string_constants), list(unit.pools.int_constants)
    second = unit.compile(m.every_value)
    assert shape(first[0]) == shape(second[0])
    assert [b.instructions for b in first[0]["blocks"]] == [b.instructions for b in second[0]["blocks"]]
    assert first[1] == second[1]
    assert (list(unit.pools.string_constants), list(unit.pools.int_constants)) == pools


def test_a_refused_function_leaves_the_registries_usable():
    unit = Unit()
    with pytest.raises(ValueError):
        unit.compile(m.empty_function)
    blocks, _ = unit.compile(m.pick)
    assert [b.label for b in blocks["blocks"]] == ["entry", "if1", "else1", "after_if1"]


def test_parameter_names_are_required():
    unit = Unit()
    with pytest.raises(ValueError) as exc:
        _generate_instructions(EMPTY_AST, {"inputs": []}, unit.classes, "f", unit.pools,
                               function_signatures=unit.functions)
    assert str(exc.value) == "param_names must be provided for function 'f'"


def test_parameter_names_must_match_the_signature():
    unit = Unit()
    with pytest.raises(ValueError) as exc:
        _generate_instructions(EMPTY_AST, {"inputs": []}, unit.classes, "f", unit.pools,
                               function_signatures=unit.functions, param_names=["a"])
    assert str(exc.value) == "Function 'f' has 1 parameter name(s) but its signature has 0 input(s)"


def test_function_registry_is_required():
    unit = Unit()
    with pytest.raises(ValueError, match="^function_signatures is required for ControlFlowContext$"):
        _generate_instructions(EMPTY_AST, {"inputs": []}, unit.classes, "f", unit.pools, param_names=[])


@pytest.mark.parametrize("func, temp, shown, line", [
    (m.nested_empty_literal, 1, "list[Object(KX!EmptyList)]", "[[]]"),
    (m.none_literal, 2, "list[Object(KX!NoneType)]", "[None, None]"),
])
def test_placeholder_list_left_by_a_literal(func, temp, shown, line):
    with pytest.raises(ValueError) as exc:
        Unit().compile(func)
    name = func.__name__
    assert str(exc.value) == (
        f"In function '{name}' ({FILE}), line 2: Placeholder list type validation failed in function '{name}':\n"
        f"  - Temp {temp} has underspecified list type {shown}\n"
        f"  Line 1: def {name}() -> None:\n"
        f"  Line 2:     {line}"
    )
