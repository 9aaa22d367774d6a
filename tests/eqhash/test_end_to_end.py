"""Whole programs: the driver compiles the generated functions like user code."""

import pytest

from kestrix.program import Program

from . import models as m


def compiled(*entries):
    prog = Program()
    prog.compile(*entries)
    return prog, prog.compiled_functions()


def ops(prog, name):
    blocks = prog._function_registry.get_instructions(name)["blocks"]
    return [i["op"] for b in blocks for i in b.instructions]


def builtins_called(prog, name):
    pool = prog._constant_registry.string_constants
    blocks = prog._function_registry.get_instructions(name)["blocks"]
    return [pool[i["builtin_method_name_index"]] for b in blocks for i in b.instructions if i["op"] == "CALL_BI"]


@pytest.mark.parametrize("entry, generated", [
    (m.eq_tagged, ["_kx_eq__Tagged$o_Tagged$o_Tagged", "_kx_eq_list__Point$l1_Point$l1_Point",
                   "_kx_eq_list2__int$l2_Int$l2_Int", "_kx_eq__Point$o_Point$o_Point"]),
    (m.eq_money, ["_kx_eq__Money$Money$Money", "Money.__eq__$Money"]),
    (m.hash_wallet, ["_kx_hash__Wallet$o_Wallet", "_kx_hash_list__Money$l1_Money",
                     "_kx_hash_list_opt__Point$o_l1_Point", "_kx_hash_list2_opt__Point$o_l2_Point",
                     "_kx_hash_list1__float$l1_Float", "_kx_hash_list1__bool$l1_Bool", "_kx_hash_list2__bool$l2_Bool",
                     "_kx_hash_list3__bool$l3_Bool", "_kx_hash__Point$o_Point", "_kx_hash__Money$Money",
                     "Money.__hash__"]),
])
def test_generated_functions_compile(entry, generated):
    prog, names = compiled(entry)
    assert names[1:] == generated


def test_fields_of_a_const_class_are_passed_to_the_list_helpers():
    prog, names = compiled(m.eq_frozen, m.hash_frozen)
    assert "_kx_eq_list__Point$l1_Point$l1_Point" in names and "_kx_eq_list2__Leaf$l2_Leaf$l2_Leaf" in names
    assert "_kx_hash_list1__int$l1_Int" in names and "_kx_hash_list2__Leaf$l2_Leaf" in names
    # the const field lists are handed over as they are
    eq_ops = ops(prog, "_kx_eq__Frozen$o_Frozen$o_Frozen")
    assert eq_ops.count("CALL") == 3 and "CAST" not in eq_ops


def test_nested_helper_reaches_the_flat_helper_when_it_compiles():
    prog, names = compiled(m.eq_mixed_leaf_grids)
    assert names[1:] == ["_kx_eq__Leaf$o_Leaf$o_Leaf", "_kx_eq_list2_opt__Leaf$o_l2_Leaf$o_l2_Leaf",
                         "_kx_eq_list_opt__Leaf$o_l1_Leaf$o_l1_Leaf"]
    level2 = ops(prog, "_kx_eq_list2_opt__Leaf$o_l2_Leaf$o_l2_Leaf")
    assert "CALL" in level2 and "NOT" in level2


def test_guard_built_ins_around_a_cycle():
    prog, names = compiled(m.eq_nodes, m.hash_node)
    assert builtins_called(prog, "_kx_eq__Node$o_Node$o_Node") == ["KX!kestrix.eq_guard_enter",
                                                                   "KX!kestrix.eq_guard_leave"]
    assert builtins_called(prog, "_kx_hash__Node$o_Node") == ["KX!kestrix.eq_guard_enter",
                                                             "KX!kestrix.eq_guard_leave"]
    assert set(builtins_called(prog, "_kx_hash_body__Node$o_Node")) == {"KX!kestrix.hash_mix"}


def test_generated_source_is_kept_with_the_function():
    prog = Program()
    prog.compile(m.eq_points)
    name = "_kx_eq__Point$o_Point$o_Point"
    # error context of generated code quotes these lines
    assert prog._function_registry.get_source_code(name) == [
        'def _kx_eq__Point(a: "Point | None", b: "Point | None") -> bool:', "    if a is None or b is None:",
        "    " * 2 + "return a is None and b is None", "    if a is b:", "        return True",
        "    if a.x != b.x:", "        return False", "    if a.y != b.y:", "        return False", "    return True"]
    assert prog.format_function_instructions(name).startswith(f"Instructions for function '{name}':")


def test_one_program_after_a_failed_chain():
    prog = Program()
    with pytest.raises(ValueError, match="Cannot compare 'Mixed' with ==/!= \\(generated equality\\)"):
        prog.compile(m.eq_mixed)
    prog.compile(m.eq_points)
    assert "_kx_eq__Point$o_Point$o_Point" in prog.compiled_functions()


def test_each_generated_function_once_per_program():
    prog, names = compiled(m.eq_tagged, m.eq_point_lists, m.hash_tagged, m.hash_points)
    assert len(names) == len(set(names))
    assert names.count("_kx_eq_list__Point$l1_Point$l1_Point") == 1
    assert names.count("_kx_hash_list__Point$l1_Point") == 1


def test_example_compares_and_hashes_states_from_the_command_line():
    import subprocess
    from pathlib import Path

    from robustness.cli_run import COMMAND, ENV

    root = Path(__file__).resolve().parents[2]
    result = subprocess.run([*COMMAND, "examples/inventory.py", "same_state", "state_key", "distinct_states",
                             "simulate"], capture_output=True, text=True, cwd=root, env=ENV)
    assert result.returncode == 0, result.stderr
    assert "CALL => temp[2] = _kx_eq__Warehouse$o_Warehouse$o_Warehouse(temp[0], temp[1]) (SSA: Bool)" in result.stdout
    assert "CALL => temp[1] = _kx_hash__Warehouse$o_Warehouse(temp[0]) (SSA: Int)" in result.stdout
    simulate = result.stdout[result.stdout.index("Instructions for function 'simulate$"):]
    # the state comparison sits in a loop beside random draws, arrays and user calls
    for piece in ("_kx_eq__Warehouse$o_Warehouse$o_Warehouse(", "KX!dist.poisson_sample(", "KX!Generator.random(",
                  "KX!numpy.zeros_f64(", "best_order$Warehouse$Costs$Int$Float(", "JUMP_IF_FALSE"):
        assert piece in simulate


def test_synthetic_modules_are_in_the_module_table_only_while_a_request_runs():
    import sys

    prog, _ = compiled(m.eq_tagged, m.hash_tagged)
    modules = [prog._dataclass_registry._generated_eq_module, prog._dataclass_registry._generated_hash_module]
    assert not any(mod.__name__ in sys.modules for mod in modules)
    # A later request that meets the same classes uses the same modules.
    prog.compile(m.eq_tagged)
    assert [prog._dataclass_registry._generated_eq_module, prog._dataclass_registry._generated_hash_module] == modules
    assert not any(mod.__name__ in sys.modules for mod in modules)


def test_a_program_its_model_holds_is_collected_with_its_synthetic_modules(tmp_path, monkeypatch):
    import gc
    import importlib
    import sys
    import weakref

    (tmp_path / "eq_held_model.py").write_text(
        "from dataclasses import dataclass\n\nPROG = None\n\n\n@dataclass\nclass Rec:\n    a: int\n\n\n"
        "def same(r: Rec, s: Rec) -> bool:\n    return r == s\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    model = importlib.import_module("eq_held_model")
    model.PROG = prog = Program()
    prog.compile(model.same)
    sys.modules.pop("eq_held_model")
    name = prog._dataclass_registry._generated_eq_module.__name__
    alive = weakref.ref(prog)
    del prog, model
    gc.collect()
    assert alive() is None
    assert name not in sys.modules and not [n for n in sys.modules if n.startswith("_kx_generated_")]
