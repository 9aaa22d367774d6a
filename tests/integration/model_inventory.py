"""A multi-product inventory MDP: warehouses with shelves, a seasonal demand
model drawn from fitted distributions, an (s, S) ordering policy with a
look-ahead search, and the per-period reward."""

from __future__ import annotations

import heapq
import math
from dataclasses import dataclass, field
from enum import Enum

import numpy as np
import numpy.typing as npt

from kestrix.modelling import DiscreteDist, clone, combine_seeds, reseed


class Season(Enum):
    WINTER = 1
    SPRING = 2
    SUMMER = 3
    AUTUMN = 4


class Policy(Enum):
    NEVER = 1
    BASE_STOCK = 2
    S_S = 3


@dataclass
class Product:
    name_code: int
    price: float
    unit_cost: float
    stock: int = 0
    reorder_point: int = 4
    order_up_to: int = 12

    def margin(self) -> float:
        return self.price - self.unit_cost

    def shortfall(self, level: int = 0) -> int:
        return max(level - self.stock, 0)


@dataclass
class Perishable(Product):
    shelf_life: int = 5
    ages: list[int] = field(default_factory=list)

    def margin(self) -> float:
        return 0.8 * (self.price - self.unit_cost)

    def expire(self) -> int:
        kept: list[int] = []
        lost = 0
        for age in self.ages:
            if age + 1 >= self.shelf_life:
                lost += 1
                continue
            kept.append(age + 1)
        self.ages = kept
        self.stock -= lost
        return lost


@dataclass
class Shelf:
    products: list[Product]

    def __len__(self) -> int:
        return len(self.products)

    def __getitem__(self, i: int) -> Product:
        return self.products[i]

    def __setitem__(self, i: int, p: Product) -> None:
        self.products[i] = p


@dataclass(order=True)
class Order:
    due: int
    product: int = field(compare=False)
    amount: int = field(compare=False)


@dataclass
class Warehouse:
    shelf: Shelf
    season: Season
    day: int
    pending: list[Order]
    weights: npt.NDArray[np.float64]
    history: list[float] = field(default_factory=list)

    def stock_of(self, i: int) -> int:
        return self.shelf[i].stock

    def total_stock(self) -> int:
        total = 0
        for i in range(len(self.shelf)):
            total += self.shelf[i].stock
        return total

    def bump(self, amount: int | float) -> int:
        self.day += round(amount)
        return self.day


def season_factor(s: Season) -> float:
    if s == Season.WINTER:
        return 0.7
    elif s == Season.SUMMER:
        return 1.4
    return 1.0


def next_season(s: Season) -> Season:
    value = s.value + 1
    if value > 4:
        value = 1
    return Season(value)


def demand_model(mean: float, season: Season, lead: int = 2) -> DiscreteDist:
    daily = DiscreteDist.poisson(mean * season_factor(season))
    total = DiscreteDist.constant(0)
    for _ in range(lead):
        total = total.add(daily)
    return total.take_maximum_with(40)


def order_amount(p: Product, policy: Policy) -> int:
    if policy == Policy.NEVER:
        return 0
    if policy == Policy.BASE_STOCK:
        return p.shortfall(level=p.order_up_to)
    if p.stock <= p.reorder_point:
        return p.order_up_to - p.stock
    return 0


def place_orders(w: Warehouse, policy: Policy, lead: int = 2) -> int:
    placed = 0
    for i in range(len(w.shelf)):
        amount = order_amount(w.shelf[i], policy)
        if amount == 0:
            continue
        heapq.heappush(w.pending, Order(w.day + lead, i, amount))
        placed += amount
    return placed


def receive_orders(w: Warehouse) -> int:
    received = 0
    while len(w.pending) > 0 and w.pending[0].due <= w.day:
        order = heapq.heappop(w.pending)
        product = w.shelf[order.product]
        product.stock += order.amount
        received += order.amount
    return received


def sell(p: Product, demand: int) -> float:
    sold = min(demand, p.stock)
    p.stock -= sold
    return sold * p.margin() - (demand - sold) * 0.5 * p.price


def step(w: Warehouse, policy: Policy, seed: int, sample: int, mean: float = 3.0) -> float:
    rng = np.random.default_rng(seed)
    reseed(rng, combine_seeds(False, seed, sample, w.day, 0))
    receive_orders(w)
    reward = 0.0
    spotlight = rng.choice(len(w.shelf), p=w.weights)
    for i, product in enumerate(w.shelf.products):
        demand = DiscreteDist.poisson_sample(mean * season_factor(w.season), rng)
        if i == spotlight:
            demand += 2
        reward += sell(product, demand)
    place_orders(w, policy)
    if rng.random() < 0.1:
        w.season = next_season(w.season)
    w.bump(1)
    w.bump(0.5)
    w.history.append(reward)
    return reward


def best_level(p: Product, candidates: list[int], seed: int) -> int:
    rng = np.random.default_rng(seed)
    best = -1
    best_value = -math.inf
    for level in candidates:
        trial = clone(p)
        trial.stock = level
        value = 0.0
        for _ in range(20):
            value += sell(trial, DiscreteDist.binomial_sample(level, 0.5, rng))
            trial.stock = level
        if value > best_value:
            best_value = value
            best = level
    else:
        best_value = round(best_value * 100.0) / 100.0
    return best


def rolling_mean(w: Warehouse, window: int) -> float:
    n = len(w.history)
    if n == 0:
        return 0.0
    start = max(0, n - window)
    total = 0.0
    for k in range(n - 1, start - 1, -1):
        total += w.history[k]
    return total / (n - start)


def stockout_days(levels: npt.NDArray[np.int64]) -> int:
    return len(levels) - np.count_nonzero(levels)


def weights_ok(w: Warehouse) -> bool:
    return abs(np.sum(w.weights) - 1.0) < 1e-9 and np.min(w.weights) >= 0.0


def sorted_margins(w: Warehouse) -> list[float]:
    margins: list[float] = []
    for p in w.shelf.products:
        margins.append(p.margin())
    return sorted(margins)


def any_empty(w: Warehouse) -> bool:
    flags: list[bool] = []
    for p in w.shelf.products:
        flags.append(p.stock == 0)
    return any(flags) and w.total_stock() > 0


def review(w: Warehouse, every: int) -> int:
    reviews = 0
    for day in range(0, w.day, every):
        if day % 7 == 6:
            continue
        reviews += 1
        if reviews > 50:
            break
    return reviews
