"""An epidemic-control MDP on a small network of regions: compartments per
region in a two-dimensional array, movement along weighted routes found with
a shortest-path search, and a vaccination policy chosen by a budget."""

from __future__ import annotations

import heapq
import math
from dataclasses import dataclass, field
from enum import Enum
from typing import Annotated

import numpy as np
import numpy.typing as npt

from kestrix.modelling import Rank, clone, combine_seeds, reseed, DiscreteDist

Grid = Annotated[npt.NDArray[np.float64], Rank(2)]


class Compartment(Enum):
    SUSCEPTIBLE = 1
    INFECTED = 2
    RECOVERED = 3


@dataclass(order=True)
class Hop:
    cost: float
    region: int = field(compare=False)


@dataclass
class Route:
    src: int
    dst: int
    weight: float


@dataclass
class Network:
    regions: int
    routes: list[Route]
    population: Grid
    beta: float = 0.3
    gamma: float = 0.1

    def neighbours(self, r: int) -> list[Route]:
        out: list[Route] = []
        for route in self.routes:
            if route.src == r:
                out.append(route)
        return out

    def infected(self, r: int) -> float:
        return self.population[r, 1]


def shortest_costs(net: Network, source: int) -> list[float]:
    dist = [math.inf] * net.regions
    dist[source] = 0.0
    frontier: list[Hop] = [Hop(0.0, source)]
    done = [False] * net.regions
    while frontier:
        hop = heapq.heappop(frontier)
        if done[hop.region]:
            continue
        done[hop.region] = True
        for route in net.neighbours(hop.region):
            alt = hop.cost + route.weight
            if alt < dist[route.dst]:
                dist[route.dst] = alt
                heapq.heappush(frontier, Hop(alt, route.dst))
    return dist


def reachable(net: Network, source: int, limit: float) -> int:
    count = 0
    for d in shortest_costs(net, source):
        if d <= limit:
            count += 1
    return count


def step(net: Network, vaccinate: list[int], seed: int, day: int) -> float:
    rng = np.random.default_rng(seed)
    reseed(rng, combine_seeds(True, seed, day, 0, 0))
    new_cases = 0.0
    for r in range(net.regions):
        s = net.population[r, 0]
        i = net.population[r, 1]
        n = s + i + net.population[r, 2]
        if n == 0.0:
            continue
        infections = net.beta * s * i / n
        recoveries = net.gamma * i
        if r in vaccinate:
            moved = min(s - infections, 10.0)
            net.population[r, 0] -= moved
            net.population[r, 2] += moved
        noise = rng.uniform(0.9, 1.1)
        net.population[r, 0] -= infections * noise
        net.population[r, 1] += infections * noise - recoveries
        net.population[r, 2] += recoveries
        new_cases += infections * noise
    travellers = DiscreteDist.binomial_sample(10, 0.2, rng)
    for route in net.routes:
        share = travellers * route.weight / len(net.routes)
        if net.population[route.src, 1] > share:
            net.population[route.src, 1] -= share
            net.population[route.dst, 1] += share
    return -new_cases


def totals(net: Network) -> npt.NDArray[np.float64]:
    out = np.zeros(3)
    for r in range(net.regions):
        for c in range(3):
            out[c] += net.population[r, c]
    return out


def hotspot(net: Network) -> int:
    best = 0
    for r in range(1, net.regions):
        if net.infected(r) > net.infected(best):
            best = r
    return best


def choose_regions(net: Network, budget: int) -> list[int]:
    order: list[float] = []
    for r in range(net.regions):
        order.append(net.infected(r))
    ranked = sorted(order)
    chosen: list[int] = []
    for k in range(len(ranked) - 1, -1, -1):
        value = ranked[k]
        for r in range(net.regions):
            if net.infected(r) == value and r not in chosen:
                chosen.append(r)
                break
        if len(chosen) >= budget:
            break
    else:
        chosen.sort()
    return chosen


def plan(net: Network, horizon: int, seed: int) -> float:
    best_value = -math.inf
    for budget in range(0, 4):
        trial = clone(net)
        value = 0.0
        for day in range(horizon):
            value += step(trial, choose_regions(trial, budget), seed, day) * 0.97 ** day
        value -= 5.0 * budget
        best_value = max(best_value, value)
    return best_value


def compartment_share(net: Network, c: Compartment) -> float:
    t = totals(net)
    return t[c.value - 1] / np.sum(t)


def all_clear(net: Network, threshold: float) -> bool:
    flags: list[bool] = []
    for r in range(net.regions):
        flags.append(net.infected(r) < threshold)
    return all(flags) and not any([False])
