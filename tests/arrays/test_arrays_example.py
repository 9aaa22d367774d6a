"""The restocking simulation of examples/ compiles end to end."""

import importlib.util
import sys
from pathlib import Path

from arrays_harness import Compiled
from kestrix.program import Program

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "restocking.py"


def load_example():
    if "restocking_example" not in sys.modules:
        spec = importlib.util.spec_from_file_location("restocking_example", EXAMPLE)
        module = importlib.util.module_from_spec(spec)
        sys.modules["restocking_example"] = module
        spec.loader.exec_module(module)
    return sys.modules["restocking_example"]


def test_a_simulation_path_draws_with_choice_and_a_sampler():
    example = load_example()
    program = Program()
    (name,) = program.compile(example.simulate_path)
    c = Compiled(program, name)
    assert c.call_names() == [
        "KX!numpy.random.default_rng_i", "KX!combine_seeds", "KX!reseed_np", "KX!numpy.zeros_f64",
        "KX!Generator.choice_li_paf64", "KX!dist.from_moments_sample", "KX!min_i", "KX!numpy.mean_f64"]
    assert program._dataclass_registry.has_class_by_type(example.Shop)


def test_the_demand_distributions_are_built_and_combined():
    example = load_example()
    program = Program()
    names = program.compile(example.lead_time_demand, example.surge_demand, example.new_shop,
                            example.empty_shelves)
    lead, surge, shop, shelves = (Compiled(program, n) for n in names)
    assert lead.call_names() == ["KX!dist.from_moments", "KX!dist.constant", "KX!dist.add"]
    assert surge.call_names() == ["KX!dist.poisson", "KX!dist.poisson", "KX!dist.mix"]
    assert shop.call_names() == ["KX!numpy.full_f64", "KX!numpy.full_i64", "KX!numpy.full_f64"]
    assert shelves.call_names() == ["KX!numpy.count_nonzero_i64"]


def test_the_model_runs_unchanged_in_cpython():
    example = load_example()
    first, second = example.new_shop(4, 2.5), example.new_shop(4, 2.5)
    a = example.simulate_path(first, 42, 0, 30, 1.5)
    b = example.simulate_path(second, 42, 0, 30, 1.5)
    assert a == b and a > 0.0
    assert first.stock.tolist() == second.stock.tolist()
    assert example.lead_time_demand(1.5, 3.0, 3).offset == 0
