"""The epidemic-control model: a rank-2 compartment array, a shortest-path
search over a heap, and a budgeted look-ahead over cloned networks."""

import math

import numpy as np
import pytest

from . import model_epidemic as ep
from .harness import CompiledModel, listed_functions, run_cli


@pytest.fixture(scope="module")
def compiled():
    return CompiledModel(ep)


def test_registered_names(compiled):
    assert {
        "shortest_costs$Network$Int", "reachable$Network$Int$Float", "step$Network$l1_Int$Int$Int",
        "totals$Network", "plan$Network$Int$Int", "choose_regions$Network$Int", "Network.neighbours$Int",
        "Network.infected$Int", "compartment_share$Network$Compartment", "all_clear$Network$Float",
    } <= set(compiled.names())


def test_rank_two_array_reads_and_writes(compiled):
    infected = compiled.records("Network.infected$Int")
    read = next(r for r in infected if r["op"] == "ARRAY_GET")
    assert len(read["index_temps"]) == 2
    assert compiled.temp_type("Network.infected$Int", 2) == "Object(KX!NDArray[float64, rank=2])"
    ops = compiled.ops("step$Network$l1_Int$Int$Int")
    assert ops.count("ARRAY_SET") >= 6 and "LIST_CONTAINS" in ops
    assert compiled.builtins("step$Network$l1_Int$Int$Int") == [
        "KX!numpy.random.default_rng_i", "KX!combine_seeds", "KX!reseed_np", "KX!min_f",
        "KX!Generator.uniform", "KX!dist.binomial_sample"]


def test_dijkstra_over_a_heap(compiled):
    name = "shortest_costs$Network$Int"
    assert compiled.builtins(name) == ["KX!heappop_lo", "KX!heappush_lo"]
    ops = compiled.ops(name)
    assert ops[:4] == ["LOAD_CONST", "NEW_LIST", "LOAD_FIELD", "LIST_REPEAT"]
    listing = compiled.listing(name)
    assert "CAST => temp[17] = bool(temp[11]) (SSA: Bool)" in listing
    assert "CONTINUE => while1" in listing


def test_descending_range_with_break_and_loop_else(compiled):
    name = "choose_regions$Network$Int"
    listing = compiled.listing(name)
    assert "LOAD_CONST => temp[19] = -1 (SSA: Int)" in listing
    assert "GT => temp[23] = temp[22] > temp[19] (SSA: Bool)" in listing
    assert "BREAK => after_while3" in listing and "BREAK => after_while2" in listing
    assert compiled.builtins(name) == ["KX!sorted_lf", "KX!sort_li"]
    assert "LIST_NOT_CONTAINS" in compiled.ops(name)


def test_look_ahead_clones_and_keeps_the_best(compiled):
    name = "plan$Network$Int$Int"
    assert compiled.builtins(name) == ["KX!clone_obj", "KX!max_f"]
    assert compiled.callees(name) == ["choose_regions$Network$Int", "step$Network$l1_Int$Int$Int"]
    assert compiled.result_types(name) == ["Float"]


def test_enum_value_indexes_an_array(compiled):
    name = "compartment_share$Network$Compartment"
    assert compiled.builtins(name) == ["KX!value", "KX!numpy.sum_f64"]
    assert compiled.result_types("totals$Network") == ["Object(KX!NDArray[float64, rank=1])"]
    assert compiled.builtins("all_clear$Network$Float") == ["KX!all_li", "KX!any_li"]


def _network():
    population = np.array([[90.0, 10.0, 0.0], [100.0, 0.0, 0.0], [50.0, 5.0, 0.0], [80.0, 0.0, 0.0]])
    routes = [ep.Route(0, 1, 1.0), ep.Route(1, 2, 2.0), ep.Route(0, 2, 5.0), ep.Route(2, 3, 1.0)]
    return ep.Network(4, routes, population)


def test_runs_unchanged_in_cpython():
    net = _network()
    assert ep.shortest_costs(net, 0) == [0.0, 1.0, 3.0, 4.0]
    assert ep.reachable(net, 0, 3.5) == 3
    assert ep.hotspot(net) == 0
    assert ep.choose_regions(net, 2) == [0, 2]
    first = ep.plan(_network(), 5, 3)
    assert first == ep.plan(_network(), 5, 3) and math.isfinite(first)
    before = float(np.sum(net.population))
    ep.step(net, [0], 1, 1)
    assert float(np.sum(ep.totals(net))) == pytest.approx(before)
    assert 0.0 <= ep.compartment_share(net, ep.Compartment.INFECTED) <= 1.0


def test_command_line_lists_every_function():
    result = run_cli("model_epidemic.py", "plan", "shortest_costs")
    assert result.returncode == 0, result.stderr
    listed = listed_functions(result.stdout)
    assert listed[:2] == ["plan$Network$Int$Int", "shortest_costs$Network$Int"]
