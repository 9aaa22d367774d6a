"""A small inventory-control Markov decision process written in Morvel.

Each period the shop observes its stock, chooses how much to order, sells what
the demand allows and pays holding and ordering costs. `simulate` runs the
greedy policy on random demand and stops when the state stops changing;
`distinct_states` counts the states a run visited. Everything here is plain
Python that also runs unchanged in CPython.
"""

from dataclasses import dataclass
from enum import Enum

import numpy as np

from kestrix.modelling import DiscreteDist, deep_hash


class Season(Enum):
    LOW = 1
    HIGH = 2


@dataclass
class Warehouse:
    stock: int
    capacity: int
    backlog: int
    season: Season

    def free_space(self) -> int:
        return self.capacity - self.stock


@dataclass
class Costs:
    unit_price: float
    holding_rate: float
    fixed_order_cost: float
    history: list[float]


def holding_cost(w: Warehouse, costs: Costs) -> float:
    return costs.holding_rate * w.stock


def order_cost(costs: Costs, amount: int) -> float:
    return costs.fixed_order_cost + costs.unit_price * amount


def receive(w: Warehouse, amount: int) -> None:
    room = w.free_space()
    accepted = amount
    if accepted > room:
        accepted = room
    w.stock += accepted
    if w.backlog > accepted:
        w.backlog -= accepted
    else:
        w.backlog = 0


def sell(w: Warehouse, demand: int, price: float) -> float:
    sold: int = demand
    if sold > w.stock:
        w.backlog += sold - w.stock
        sold = w.stock
    w.stock -= sold
    return price * sold


def capped_order(w: Warehouse, amount: int) -> int:
    room = w.free_space()
    return amount if amount < room else room


def step_reward(w: Warehouse, costs: Costs, amount: int, demand: int, price: float) -> float:
    ordered = capped_order(w, amount)
    spend = 0.0
    if ordered > 0:
        spend = order_cost(costs, ordered)
    receive(w, ordered)
    revenue = sell(w, demand, price=price)
    if w.season == Season.HIGH:
        revenue = revenue * 1.25
    held = holding_cost(w, costs)
    costs.history = costs.history + [revenue - spend - held]
    return revenue - spend - held


def high_season(w: Warehouse) -> bool:
    return w.season == Season.HIGH


def average_cost(costs: Costs) -> float:
    total = 0.0
    periods = 0
    for cost in costs.history:
        total += cost
        periods += 1
    if periods == 0:
        return 0.0
    return total / periods


def best_order(w: Warehouse, costs: Costs, demand: int, price: float) -> int:
    best_amount = 0
    best_value = -1.0e300
    for amount in range(0, w.capacity - w.stock + 1):
        stocked = w.stock + amount
        sold = demand
        if sold > stocked:
            sold = stocked
        value = price * sold - costs.holding_rate * (stocked - sold)
        if amount > 0:
            value -= costs.fixed_order_cost + costs.unit_price * amount
        if value > best_value:
            best_value = value
            best_amount = amount
        elif value < best_value - costs.fixed_order_cost:
            break
    return best_amount


def periods_until_empty(w: Warehouse, daily_demand: int) -> int:
    if daily_demand <= 0:
        return -1
    stock = w.stock
    periods = 0
    while stock > 0:
        stock -= daily_demand
        periods += 1
    return periods


def same_state(a: Warehouse, b: Warehouse) -> bool:
    return a == b


def state_key(w: Warehouse) -> int:
    return deep_hash(w)


def distinct_states(states: list[Warehouse]) -> int:
    seen: list[Warehouse] = []
    for s in states:
        known = False
        for t in seen:
            if s == t:
                known = True
                break
        if not known:
            seen.append(s)
    return len(seen)


def copy_state(w: Warehouse) -> Warehouse:
    return Warehouse(w.stock, w.capacity, w.backlog, w.season)


def demand_model(mean: float, surge_weight: float) -> DiscreteDist:
    usual = DiscreteDist.poisson(mean)
    surge = DiscreteDist.poisson(2.0 * mean)
    return usual.mix(surge, 1.0 - surge_weight)


def simulate(w: Warehouse, costs: Costs, seed: int, periods: int, price: float) -> float:
    rng = np.random.default_rng(seed)
    rewards = np.zeros(periods)
    visited: list[Warehouse] = []
    for t in range(periods):
        before = copy_state(w)
        visited.append(before)
        if rng.random() < 0.25:
            w.season = Season.HIGH
        else:
            w.season = Season.LOW
        demand = DiscreteDist.poisson_sample(3.0, rng)
        amount = best_order(w, costs, demand, price)
        rewards[t] = step_reward(w, costs, amount, demand, price)
        if w == before:
            break
    if distinct_states(visited) < len(visited):
        rewards[0] = rewards[0] - 1.0
    return np.mean(rewards)
