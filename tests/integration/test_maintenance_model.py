"""The fleet-maintenance model: inheritance, protocols decided at compile time,
a const tariff and a separate-world simulator."""

import numpy as np
import pytest

from kestrix import modelling as km

from . import model_maintenance as mt
from .harness import CompiledModel, listed_functions, run_cli


@pytest.fixture(scope="module")
def compiled():
    return CompiledModel(mt)


def test_registered_names(compiled):
    names = set(compiled.names())
    assert {
        "compare_actions$FleetSimulator$FleetSimulator$Int", "FleetSimulator.roll$Action$Int",
        "Machine.degrade$KX_KXNativeGenerator$Float", "Machine.cost$Tariff$Action", "GreedyCrew.score$Machine",
        "pump_bill$Pump$Tariff$l1_Action", "Pump.cost$Tariff$Action", "Pump.cost@Machine$Tariff$Action",
        "patient$LazyCrew$Machine", "status$Fleet", "report$Fleet",
    } <= names
    assert "LazyCrew.score$Machine" not in names


def test_world_calls_then_sync(compiled):
    name = "compare_actions$FleetSimulator$FleetSimulator$Int"
    assert compiled.ops(name)[:7] == ["LOAD_CONST", "CALL", "MOVE_WORLD_RESULT", "LOAD_CONST", "CALL",
                                      "MOVE_WORLD_RESULT", "SYNC_WORLDS"]
    assert compiled.callees(name) == ["FleetSimulator.roll$Action$Int"] * 2
    moved = [r["temp"] for r in compiled.records(name) if r["op"] == "MOVE_WORLD_RESULT"]
    compared = next(r for r in compiled.records(name) if r["op"] == "LT")
    assert (compared["left_temp"], compared["right_temp"]) == (moved[1], moved[0])
    assert compiled.result_types(name) == ["Enum(Action)"]


def test_simulator_uses_the_native_generator(compiled):
    roll = "FleetSimulator.roll$Action$Int"
    assert compiled.builtins(roll) == ["KX!kestrix.default_rng_i"]
    assert "Machine.degrade$KX_KXNativeGenerator$Float" in compiled.callees(roll)
    degrade = "Machine.degrade$KX_KXNativeGenerator$Float"
    assert compiled.builtins(degrade) == ["KX!KXNativeGenerator.uniform", "KX!value", "KX!value"]
    assert "CAST => temp[22] = Condition(temp[21]) (SSA: Enum(Condition))" in compiled.listing(degrade)


def test_protocol_branches_are_decided_at_compile_time(compiled):
    urgent = "most_urgent$Fleet$GreedyCrew"
    assert "GreedyCrew.score$Machine" in compiled.callees(urgent)
    assert not any(label.startswith("else") for label in compiled.labels(urgent))
    patient = "patient$LazyCrew$Machine"
    assert compiled.callees(patient) == []
    assert "LT" in compiled.ops(patient)


def test_base_method_body_compiled_for_the_subclass(compiled):
    assert compiled.callees("Pump.cost$Tariff$Action") == ["Pump.cost@Machine$Tariff$Action"]
    assert compiled.builtins("Pump.cost$Tariff$Action") == ["KX!math.abs_ff"]
    assert compiled.callees("pump_bill$Pump$Tariff$l1_Action") == ["Pump.cost$Tariff$Action"]


def test_tuple_return_assert_and_noneable_result(compiled):
    assert compiled.result_types("status$Fleet") == ["Int", "Int"]
    assert "ASSERT" in compiled.ops("status$Fleet")
    assert compiled.result_types("worst_machine$Fleet") == ["Object(Machine?)"]
    report = compiled.ops("report$Fleet")
    assert report[:1] == ["CALL"] and "ISNOT" in report


def test_arrays_and_math(compiled):
    assert compiled.builtins("mean_wear$Fleet") == [
        "KX!numpy.zeros_f64", "KX!value", "KX!numpy.mean_f64", "KX!numpy.max_f64", "KX!numpy.min_f64"]
    assert compiled.builtins("reliability$Fleet$Float") == ["KX!max_f", "KX!math.exp", "KX!math.sqrt"]


def test_runs_unchanged_in_cpython():
    tariff = mt.Tariff(1.0, 5.0, 20.0, 8.0)
    machines = [mt.Machine(0, mt.Condition.NEW), mt.Machine(1, mt.Condition.WORN, 3),
                mt.Machine(2, mt.Condition.FAILING, 7)]
    fleet = mt.Fleet(machines, 30.0, np.array([0.1, 0.2, 0.3]))
    crew = mt.GreedyCrew(2)
    assert mt.most_urgent(fleet, crew) == 2
    assert mt.patient(mt.LazyCrew(3), machines[1]) is False
    assert mt.dispatch(fleet, tariff, crew, 2) == pytest.approx(9.8)
    first = mt.compare_actions(mt.FleetSimulator(km.clone(fleet), tariff, 5),
                               mt.FleetSimulator(km.clone(fleet), tariff, 5), 10)
    again = mt.compare_actions(mt.FleetSimulator(km.clone(fleet), tariff, 5),
                               mt.FleetSimulator(km.clone(fleet), tariff, 5), 10)
    assert first == again
    assert mt.plan_action(fleet, tariff, 10, 5) == first
    assert mt.status(fleet) == (0, 3)
    assert mt.condition_counts(fleet) == [2, 1, 0, 0]
    pump = mt.Pump(3, mt.Condition.WORN, pressure=1.5)
    assert mt.pump_bill(pump, tariff, [mt.Action.REPAIR, mt.Action.WAIT]) == pytest.approx(7.5)
    assert pump.pressure == pytest.approx(1.4)


def test_command_line_lists_every_function():
    result = run_cli("model_maintenance.py")
    assert result.returncode == 0, result.stderr
    listed = listed_functions(result.stdout)
    assert "compare_actions$FleetSimulator$FleetSimulator$Int" in listed
    assert "Pump.cost@Machine$Tariff$Action" in listed


def test_world_constructors_keep_the_clone_of_a_fleet_holding_an_array(compiled):
    # The boundary shares ndarrays while clone() copies them, so the clone of a
    # fleet whose wear array may change is not folded into the boundary copy.
    name = "plan_action$Fleet$Tariff$Int$Int"
    assert compiled.ops(name) == ["CALL_BI", "NEW", "MOVE", "CALL_BI", "NEW", "MOVE", "CALL", "RETURN"]
    assert compiled.builtins(name) == ["KX!clone_obj", "KX!clone_obj"]
    assert compiled.callees(name) == ["compare_actions$FleetSimulator$FleetSimulator$Int"]
