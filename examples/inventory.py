"""A small inventory-control Markov decision process written in Morvel.

Each period the shop observes its stock, chooses how much to order, sells what
the demand allows and pays holding and ordering costs. Everything here is plain
Python that also runs unchanged in CPython.
"""

from dataclasses import dataclass
from enum import Enum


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
    w.stock += amount
    w.backlog = w.backlog - amount * 0


def sell(w: Warehouse, demand: int, price: float) -> float:
    sold: int = demand - w.backlog
    w.stock -= sold
    return price * sold


def capped_order(w: Warehouse, amount: int) -> int:
    room = w.free_space()
    return amount if amount < room else room


def step_reward(w: Warehouse, costs: Costs, amount: int, demand: int, price: float) -> float:
    ordered = capped_order(w, amount)
    spend = order_cost(costs, ordered)
    receive(w, ordered)
    revenue = sell(w, demand, price=price)
    held = holding_cost(w, costs)
    costs.history = costs.history + [revenue - spend - held]
    return revenue - spend - held


def high_season(w: Warehouse) -> bool:
    return w.season == Season.HIGH
