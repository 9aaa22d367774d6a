"""A fleet-maintenance MDP: machines degrade through condition levels, a
technician crew is dispatched by a policy, and a separate-world simulator
rolls the fleet forward so that several candidate actions can be evaluated
side by side before the worlds are synchronised."""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from enum import Enum
from typing import Protocol

import numpy as np
import numpy.typing as npt

from kestrix import modelling as km
from kestrix.modelling import clone, const_dataclass, implements, separate_world_class, sync_worlds


class Condition(Enum):
    NEW = 1
    WORN = 2
    FAILING = 3
    BROKEN = 4


class Action(Enum):
    WAIT = 1
    INSPECT = 2
    REPAIR = 3
    REPLACE = 4


class Scored(Protocol):
    def score(self, m: Machine) -> float: ...


@const_dataclass
@dataclass
class Tariff:
    inspect_cost: float
    repair_cost: float
    replace_cost: float
    downtime_cost: float


@dataclass
class Machine:
    ident: int
    condition: Condition
    age: int = 0
    hours: float = 0.0
    log: list[int] = field(default_factory=list)

    def degrade(self, rng: km.Generator, wear: float = 0.15) -> bool:
        if self.condition == Condition.BROKEN:
            return False
        if rng.uniform(0.0, 1.0) < wear * (1 + self.age / 10):
            self.condition = Condition(self.condition.value + 1)
            self.log.append(self.condition.value)
            return True
        return False

    def cost(self, t: Tariff, a: Action) -> float:
        if a == Action.INSPECT:
            return t.inspect_cost
        if a == Action.REPAIR:
            return t.repair_cost
        if a == Action.REPLACE:
            return t.replace_cost
        return t.downtime_cost if self.condition == Condition.BROKEN else 0.0


@dataclass
class Pump(Machine):
    pressure: float = 1.0

    def cost(self, t: Tariff, a: Action) -> float:
        base = Machine.cost(self, t, a)
        return base * (1.0 + abs(self.pressure - 1.0))


@dataclass
class GreedyCrew:
    threshold: int

    def score(self, m: Machine) -> float:
        return float(m.condition.value) + m.age * 0.01


@dataclass
class LazyCrew:
    patience: int


@dataclass
class Fleet:
    machines: list[Machine]
    budget: float
    wear: npt.NDArray[np.float64]
    failures: int = 0


@separate_world_class
@dataclass
class FleetSimulator:
    fleet: Fleet
    tariff: Tariff
    seed: int

    def roll(self, a: Action, periods: int) -> float:
        rng = km.default_rng(self.seed)
        total = 0.0
        for t in range(periods):
            for m in self.fleet.machines:
                if m.degrade(rng, wear=self.fleet.wear[m.ident]):
                    self.fleet.failures += 1
                total += m.cost(self.tariff, a) * 0.95 ** t
        return total

    def failures(self) -> int:
        return self.fleet.failures


def apply(m: Machine, a: Action) -> None:
    if a == Action.REPAIR and m.condition != Condition.NEW:
        m.condition = Condition(m.condition.value - 1)
    elif a == Action.REPLACE:
        m.condition = Condition.NEW
        m.age = 0
        m.log.clear()
    else:
        m.age += 1


def pick_action(m: Machine, threshold: int) -> Action:
    level = m.condition.value
    if level >= 4:
        return Action.REPLACE
    if level >= threshold:
        return Action.REPAIR
    return Action.INSPECT if m.age % 5 == 4 else Action.WAIT


def most_urgent(fleet: Fleet, crew: GreedyCrew) -> int:
    best = -1
    best_score = -1.0
    for i, m in enumerate(fleet.machines):
        s = 0.0
        if implements(crew, Scored):
            s = crew.score(m)
        else:
            s = -1.0
        if s > best_score:
            best_score = s
            best = i
    return best


def patient(crew: LazyCrew, m: Machine) -> bool:
    if not implements(crew, Scored):
        return m.age < crew.patience
    else:
        return crew.score(m) < 2.0


def dispatch(fleet: Fleet, tariff: Tariff, crew: GreedyCrew, crews: int) -> float:
    spent = 0.0
    served = 0
    while served < crews:
        target = most_urgent(fleet, crew)
        if target < 0:
            break
        m = fleet.machines[target]
        a = pick_action(m, crew.threshold)
        price = m.cost(tariff, a)
        if spent + price > fleet.budget:
            break
        apply(m, a)
        spent += price
        served += 1
    else:
        spent = spent * 0.98
    return spent


def compare_actions(sim_wait: FleetSimulator, sim_fix: FleetSimulator, horizon: int) -> Action:
    wait_cost = sim_wait.roll(Action.WAIT, horizon)
    fix_cost = sim_fix.roll(Action.REPAIR, horizon)
    sync_worlds()
    if fix_cost < wait_cost:
        return Action.REPAIR
    return Action.WAIT


def condition_counts(fleet: Fleet) -> list[int]:
    counts = [0] * 4
    for m in fleet.machines:
        counts[m.condition.value - 1] += 1
    return counts


def worst_machine(fleet: Fleet) -> Machine | None:
    worst: Machine | None = None
    for m in fleet.machines:
        if m.condition == Condition.BROKEN:
            worst = m
            break
    return worst


def mean_wear(fleet: Fleet) -> float:
    levels = np.zeros(len(fleet.machines))
    for i in range(len(fleet.machines)):
        levels[i] = fleet.machines[i].condition.value * fleet.wear[i]
    return float(np.mean(levels)) + np.max(fleet.wear) - np.min(fleet.wear)


def reliability(fleet: Fleet, hours: float) -> float:
    rate = 0.0
    for m in fleet.machines:
        rate += math.exp(-m.hours / max(hours, 1.0))
    return math.sqrt(rate / len(fleet.machines))


def status(fleet: Fleet) -> tuple[int, int]:
    broken = 0
    for m in fleet.machines:
        if m.condition == Condition.BROKEN:
            broken += 1
    assert broken <= len(fleet.machines), "more broken machines than machines"
    return broken, len(fleet.machines) - broken


def report(fleet: Fleet) -> float:
    broken, working = status(fleet)
    m = worst_machine(fleet)
    penalty = 0.0
    if m is not None:
        penalty = m.age * 1.5
    return working - broken - penalty


def pump_bill(p: Pump, t: Tariff, actions: list[Action]) -> float:
    bill = 0.0
    for a in actions:
        bill += p.cost(t, a)
    p.pressure = max(0.5, p.pressure - 0.1)
    return bill


def plan_action(fleet: Fleet, tariff: Tariff, horizon: int, seed: int) -> Action:
    waiting = FleetSimulator(clone(fleet), tariff, seed)
    fixing = FleetSimulator(clone(fleet), tariff, seed)
    return compare_actions(waiting, fixing, horizon)

