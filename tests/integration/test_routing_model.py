"""The ambulance-dispatch model: rank-2 integer and Boolean arrays, module
constants, a breadth-first sweep, and the native generator re-seeded from a
float hash."""

import numpy as np
import pytest

from . import model_routing as rt
from .harness import CompiledModel, listed_functions, run_cli


@pytest.fixture(scope="module")
def compiled():
    return CompiledModel(rt)


def test_registered_names(compiled):
    assert {
        "distances$City$Cell", "pick$City$Cell$Float", "tick$City", "step$City$Int$Int$Float$Float",
        "coverage$City", "fleet_fatigue$City", "Cell.manhattan$Cell", "Cell.neighbours$Int$Int",
    } <= set(compiled.names())


def test_module_constants_become_constants(compiled):
    listing = compiled.listing("distances$City$Cell")
    assert "LOAD_CONST => temp[10] = -1 (SSA: Int)" in listing
    assert "KX!numpy.full_i64(temp[5], temp[9], temp[10]) (SSA: Object(KX!NDArray[int64, rank=2]))" in listing
    assert compiled.builtins("distances$City$Cell") == ["KX!numpy.shape_get"] * 2 + ["KX!numpy.full_i64"]


def test_breadth_first_sweep_snapshots_the_frontier(compiled):
    records = compiled.records("distances$City$Cell")
    snapshot = next(r for r in records if r["op"] == "MV_TMP")
    frontier = next(r for r in records if r["op"] == "MOVE" and r["src_temp"] == 16)["temp"]
    assert snapshot["src_temp"] == frontier
    assert compiled.ops("distances$City$Cell")[-3:] == ["MOVE", "JUMP", "RETURN"]


def test_step_reseeds_the_native_generator(compiled):
    name = "step$City$Int$Int$Float$Float"
    assert compiled.builtins(name)[:3] == ["KX!kestrix.default_rng_i", "KX!kestrix.hash_mix_float", "KX!reseed_kx"]
    assert compiled.callees(name) == ["tick$City", "pick$City$Cell$Float", "Cell.manhattan$Cell"]
    assert compiled.listing(name).count("CONTINUE => while1") == 2


def test_boolean_grid_and_counts(compiled):
    name = "coverage$City"
    assert compiled.builtins(name) == [
        "KX!numpy.shape_get", "KX!numpy.shape_get", "KX!numpy.zeros_bool", "KX!numpy.count_nonzero_i64",
        "KX!numpy.count_nonzero_bool", "KX!max_i"]
    assert compiled.temp_type(name, 10) == "Object(KX!NDArray[bool_, rank=2])"
    assert compiled.result_types("fleet_fatigue$City") == ["Int", "Float"]
    assert compiled.builtins("fleet_fatigue$City") == [
        "KX!numpy.zeros_i64", "KX!numpy.max_i64", "KX!numpy.mean_i64"]


def _city():
    blocked = np.zeros((5, 6), dtype=np.int64)
    blocked[2, 1:5] = 1
    fleet = [rt.Ambulance(rt.Cell(0, 0)), rt.Ambulance(rt.Cell(4, 5)), rt.Ambulance(rt.Cell(4, 0), fatigue=3)]
    return rt.City(blocked, fleet)


def test_runs_unchanged_in_cpython():
    city = _city()
    dist = rt.distances(city, rt.Cell(0, 0))
    assert dist[4, 5] == 9 and dist[2, 2] == rt.UNREACHED
    assert rt.pick(city, rt.Cell(4, 4), 0.5) == 1
    runs = []
    for _ in range(2):
        city = _city()
        rewards = [rt.step(city, 7, day, 0.6) for day in range(15)]
        runs.append((rewards, city.served, city.missed, rt.fleet_fatigue(city)))
    assert runs[0] == runs[1]
    assert 0.0 <= rt.coverage(city) <= 1.0


def test_command_line_lists_every_function():
    result = run_cli("model_routing.py")
    assert result.returncode == 0, result.stderr
    assert {"coverage$City", "Cell.neighbours$Int$Int"} <= set(listed_functions(result.stdout))
