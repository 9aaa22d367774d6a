"""The multi-product inventory model, compiled whole and run in plain CPython."""

import math

import numpy as np
import pytest

from . import model_inventory as inv
from .harness import CompiledModel, listed_functions, run_cli


@pytest.fixture(scope="module")
def compiled():
    return CompiledModel(inv)


def test_every_function_and_reached_method_is_registered(compiled):
    names = set(compiled.names())
    assert {
        "step$Warehouse$Policy$Int$Int$Float", "place_orders$Warehouse$Policy$Int", "receive_orders$Warehouse",
        "demand_model$Float$Season$Int", "best_level$Product$l1_Int$Int", "review$Warehouse$Int",
        "stockout_days$nd_int64_r1", "Shelf.__len__", "Shelf.__getitem__$Int", "Product.margin",
        "Product.shortfall$Int", "Warehouse.bump$Int", "Warehouse.bump$Float", "Warehouse.total_stock",
    } <= names


def test_overloaded_method_dispatches_on_the_argument_type(compiled):
    step = "step$Warehouse$Policy$Int$Int$Float"
    bumps = [c for c in compiled.callees(step) if c.startswith("Warehouse.bump")]
    assert bumps == ["Warehouse.bump$Int", "Warehouse.bump$Float"]
    assert compiled.builtins("Warehouse.bump$Float") == ["KX!round_fi"]
    assert "CALL_BI" not in compiled.ops("Warehouse.bump$Int")


def test_step_seeds_draws_and_samples(compiled):
    step = "step$Warehouse$Policy$Int$Int$Float"
    assert compiled.builtins(step) == [
        "KX!numpy.random.default_rng_i", "KX!combine_seeds", "KX!reseed_np",
        "KX!Generator.choice_i_paf64", "KX!dist.poisson_sample", "KX!Generator.random",
    ]
    assert compiled.callees(step)[:2] == ["receive_orders$Warehouse", "Shelf.__len__"]
    assert compiled.result_types(step) == ["Float"]


def test_heap_of_ordered_orders(compiled):
    assert "KX!heappush_lo" in compiled.builtins("place_orders$Warehouse$Policy$Int")
    assert compiled.builtins("receive_orders$Warehouse") == ["KX!heappop_lo"]
    ops = compiled.ops("place_orders$Warehouse$Policy$Int")
    assert ops.index("NEW") < ops.index("CALL_BI")


def test_user_container_reads_go_through_its_methods(compiled):
    callees = compiled.callees("Warehouse.total_stock")
    assert callees == ["Shelf.__len__", "Shelf.__getitem__$Int"]


def test_loop_else_and_clone(compiled):
    name = "best_level$Product$l1_Int$Int"
    assert "KX!clone_obj" in compiled.builtins(name)
    assert any(label.startswith("else") for label in compiled.labels(name))
    assert "sell$Product$Int" in compiled.callees(name)


def test_stepped_range_and_continue(compiled):
    name = "review$Warehouse$Int"
    listing = compiled.listing(name)
    assert "CONTINUE => while1_continue" in listing
    assert "BREAK => after_while1" in listing


def test_distribution_producers(compiled):
    assert compiled.builtins("demand_model$Float$Season$Int") == [
        "KX!dist.poisson", "KX!dist.constant", "KX!dist.add", "KX!dist.take_maximum_with"]
    assert compiled.result_types("demand_model$Float$Season$Int") == ["Object(DiscreteDist)"]


def _warehouse():
    products = [inv.Product(1, 5.0, 3.0, 6), inv.Perishable(2, 4.0, 1.0, 3, shelf_life=3, ages=[0, 1, 2]),
                inv.Product(3, 9.0, 4.0)]
    return inv.Warehouse(inv.Shelf(products), inv.Season.AUTUMN, 0, [], np.array([0.5, 0.3, 0.2]))


def test_runs_unchanged_in_cpython():
    runs = []
    for _ in range(2):
        w = _warehouse()
        rewards = [inv.step(w, inv.Policy.S_S, 42, 1) for _ in range(30)]
        runs.append((rewards, w.day, w.total_stock(), w.season))
    assert runs[0] == runs[1]
    assert all(math.isfinite(r) for r in runs[0][0])
    w = _warehouse()
    assert inv.place_orders(w, inv.Policy.BASE_STOCK) == 6 + 9 + 12
    assert inv.receive_orders(w) == 0
    w.day = 2
    assert inv.receive_orders(w) == 27
    assert inv.review(w, 3) == 1
    assert inv.best_level(inv.Product(1, 5.0, 3.0), [2, 4, 8], 7) in (2, 4, 8)
    assert inv.weights_ok(w) and not inv.any_empty(w)
    assert inv.sorted_margins(w) == sorted(p.margin() for p in w.shelf.products)


def test_command_line_lists_every_function():
    result = run_cli("model_inventory.py")
    assert result.returncode == 0, result.stderr
    listed = listed_functions(result.stdout)
    assert "step$Warehouse$Policy$Int$Int$Float" in listed
    assert "Warehouse.bump$Float" in listed
