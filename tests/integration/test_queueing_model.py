"""The call-centre routing model: a user container of queues, overloaded
methods, the native generator, clock and hashing utilities, and list methods."""

import math

import numpy as np
import pytest

from kestrix.modelling import clone

from . import model_queueing as qm
from .harness import CompiledModel, listed_functions, run_cli


@pytest.fixture(scope="module")
def compiled():
    return CompiledModel(qm)


def test_registered_names(compiled):
    assert {
        "step$Centre$Weights$Int$Float", "arrivals$Centre$Int$Float", "abandonment$Centre$Weights",
        "assign$Centre$Float", "enqueue$Centre$Customer", "SkillQueues.__len__", "SkillQueues.__getitem__$Int",
        "SkillQueues.__setitem__$Int$l1_Customer", "Centre.record$Skill$Int", "Centre.record$Skill$Float",
        "Weights.penalty_of$l1_Int$Float", "Weights.penalty_of$l1_Float$Float", "Weights.penalty$Float$Bool",
        "Agent.can_take$Customer$Float", "snapshot$Centre$Centre", "cooling_schedule$Float$Float",
    } <= set(compiled.names())


def test_step_calls_utilities_and_overloads(compiled):
    name = "step$Centre$Weights$Int$Float"
    assert compiled.builtins(name) == [
        "KX!kestrix.monotonic", "KX!round_fi", "KX!kestrix.hash_mix", "KX!time.sleep", "KX!kestrix.monotonic"]
    assert compiled.callees(name) == [
        "arrivals$Centre$Int$Float", "abandonment$Centre$Weights", "assign$Centre$Float",
        "waiting_penalty$Centre$Weights", "Weights.penalty_of$l1_Float$Float", "Weights.penalty_of$l1_Int$Float",
        "Centre.record$Skill$Float"]
    assert "ASSERT" in compiled.ops(name)
    assert "'the clock went backwards'" in compiled.listing(name)


def test_container_reads_and_writes(compiled):
    name = "enqueue$Centre$Customer"
    assert compiled.callees(name) == ["SkillQueues.__getitem__$Int", "SkillQueues.__setitem__$Int$l1_Customer"]
    assert "LIST_CONCAT" in compiled.ops(name) and "LIST_APPEND" in compiled.ops(name)
    assert compiled.callees("snapshot$Centre$Centre") == ["SkillQueues.__len__"]
    assert compiled.builtins("snapshot$Centre$Centre") == ["KX!clone_into_obj"]


def test_endless_loop_with_break_and_enum_constructor(compiled):
    name = "arrivals$Centre$Int$Float"
    assert compiled.builtins(name) == [
        "KX!kestrix.default_rng_i", "KX!KXNativeGenerator.random", "KX!math.log", "KX!KXNativeGenerator.uniform",
        "KX!KXNativeGenerator.random"]
    listing = compiled.listing(name)
    assert "CAST => temp[29] = Skill(temp[28]) (SSA: Enum(Skill))" in listing
    assert "new Customer(temp[32], temp[30], temp[36], temp[35])" in listing
    assert "BREAK => after_while1" in listing


def test_array_counters_and_casts(compiled):
    for variant in ("Centre.record$Skill$Int", "Centre.record$Skill$Float"):
        assert compiled.ops(variant) == [
            "LOAD_FIELD", "CALL_BI", "LOAD_CONST", "SUB", "ARRAY_GET", "CAST", "ADD", "ARRAY_SET", "RETURN"]
    assert compiled.builtins("served_summary$Centre") == ["KX!numpy.sum_i64", "KX!numpy.max_i64"]


def test_list_methods_and_loop_else(compiled):
    name = "cooling_schedule$Float$Float"
    ops = compiled.ops(name)
    for op in ("LIST_COPY", "LIST_EXTEND", "LIST_POP", "LIST_REPEAT", "LIST_CONCAT"):
        assert op in ops
    assert "LOAD_CONST => temp[6] = -2 (SSA: Int)" in compiled.listing(name)
    assert "else1" in compiled.labels(name)
    assert compiled.result_types("balance$Centre") == ["Int", "Int"]


def _centre():
    table = [[0.1, 0.2, 0.9], [0.0, 0.3, 0.6], [0.0, 0.1, 0.4], [0.0, 0.0, 0.2]]
    agents = [qm.Agent([qm.Skill.BILLING, qm.Skill.SALES]), qm.Agent([qm.Skill.TECHNICAL])]
    return qm.Centre(qm.SkillQueues([[], [], []]), agents, 0.0, table, np.zeros(3, dtype=np.int64))


def test_runs_unchanged_in_cpython():
    results = []
    for _ in range(2):
        centre = _centre()
        weights = qm.Weights(0.5, 3.0)
        rewards = [qm.step(centre, weights, 11) for _ in range(20)]
        results.append((rewards, centre.served_by_skill.tolist(), len(centre.queues)))
    assert results[0] == results[1]
    assert all(math.isfinite(r) for r in results[0][0])
    centre = _centre()
    centre.queues.queues[0] = [qm.Customer(0.0, qm.Skill.BILLING)]
    assert qm.assign(centre, 2.0) == 1 and centre.served_by_skill.tolist() == [1, 0, 0]
    copy = clone(centre)
    assert qm.snapshot(centre, copy) == 0
    assert qm.cooling_schedule(5.0, 1.5) == [5.0, 4.0, 3.0, 2.0, 1.5, 1.5]
    assert qm.balance(centre) == (0, 0)


def test_command_line_metadata():
    result = run_cli("model_queueing.py", "balance", "--metadata")
    assert result.returncode == 0, result.stderr
    assert "Function: balance$Centre" in result.stdout
    assert listed_functions(result.stdout) == []
