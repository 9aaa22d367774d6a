"""The tree-search model: a self-referencing node class with a noneable
parent, upper-confidence selection, roll-outs and back-propagation."""

import numpy as np
import pytest

from . import model_search as ms
from .harness import CompiledModel, listed_functions, run_cli


@pytest.fixture(scope="module")
def compiled():
    return CompiledModel(ms)


def test_registered_names(compiled):
    assert {
        "search$GameState$Int$Int", "select$Node", "expand$Node$KX_Generator", "rollout$GameState$KX_Generator",
        "backpropagate$Node$Float", "new_node$GameState$o_Node$Int", "tree_size$Node", "moves",
        "Node.best_child", "Node.ucb$Int", "Node.mean", "GameState.apply$Int", "GameState.is_terminal",
        "GameState.reward",
    } <= set(compiled.names())


def test_constructor_fills_defaults_and_factories(compiled):
    records = compiled.records("new_node$GameState$o_Node$Int")
    new = next(r for r in records if r["op"] == "NEW")
    assert len(new["arg_temps"]) == 7
    assert [r["op"] for r in records[:4]] == ["LOAD_EMPTY_LIST", "LOAD_EMPTY_LIST", "LOAD_CONST", "LOAD_CONST"]
    assert compiled.temp_type("new_node$GameState$o_Node$Int", 3) == "list[Object(Node)]"


def test_back_propagation_walks_a_noneable_parent_chain(compiled):
    name = "backpropagate$Node$Float"
    assert compiled.temp_type(name, 4) == "Object(Node?)"
    ops = compiled.ops(name)
    assert ops[3:6] == ["LOAD_NONE_REF", "ISNOT", "JUMP_IF_FALSE"]
    assert ops.count("STORE_FIELD") == 2


def test_generator_draws(compiled):
    assert compiled.builtins("expand$Node$KX_Generator") == ["KX!Generator.choice_i"]
    assert compiled.builtins("rollout$GameState$KX_Generator") == ["KX!Generator.choice_li"]
    assert compiled.builtins("Node.ucb$Int") == ["KX!math.log", "KX!math.sqrt"]
    assert "LOAD_CONST => temp[5] = inf (SSA: Float)" in compiled.listing("Node.ucb$Int")


def test_runs_unchanged_in_cpython():
    start = ms.GameState(0, 5, 8)
    assert ms.search(start, 200, 3) == ms.search(start, 200, 3)
    root = ms.new_node(start, None, 0)
    leaf = ms.expand(root, np.random.default_rng(1))
    assert ms.backpropagate(leaf, 1.0) == 2 and root.visits == 1 and ms.tree_size(root) == 2


def test_command_line_lists_every_function():
    result = run_cli("model_search.py")
    assert result.returncode == 0, result.stderr
    assert {"search$GameState$Int$Int", "Node.best_child"} <= set(listed_functions(result.stdout))
