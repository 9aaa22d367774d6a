"""An ambulance-dispatch MDP on a city grid: travel times in integer arrays,
a breadth-first sweep for distances, calls drawn from a native generator, and
a dispatch rule that weighs distance against the crew's fatigue."""

from __future__ import annotations

from dataclasses import dataclass, field
from enum import Enum
from typing import Annotated

import numpy as np
import numpy.typing as npt

from kestrix.modelling import Rank, default_rng, hash_mix_float, reseed

IntGrid = Annotated[npt.NDArray[np.int64], Rank(2)]
UNREACHED = -1
MAX_FATIGUE = 8


class Status(Enum):
    AVAILABLE = 1
    EN_ROUTE = 2
    RESTING = 3


@dataclass
class Cell:
    row: int
    col: int

    def manhattan(self, other: Cell) -> int:
        return abs(self.row - other.row) + abs(self.col - other.col)

    def neighbours(self, rows: int, cols: int) -> list[Cell]:
        out: list[Cell] = []
        if self.row > 0:
            out.append(Cell(self.row - 1, self.col))
        if self.row + 1 < rows:
            out.append(Cell(self.row + 1, self.col))
        if self.col > 0:
            out.append(Cell(self.row, self.col - 1))
        if self.col + 1 < cols:
            out.append(Cell(self.row, self.col + 1))
        return out


@dataclass
class Ambulance:
    at: Cell
    status: Status = Status.AVAILABLE
    fatigue: int = 0
    busy_for: int = 0


@dataclass
class City:
    blocked: IntGrid
    fleet: list[Ambulance]
    calls: list[Cell] = field(default_factory=list)
    served: int = 0
    missed: int = 0


def distances(city: City, start: Cell) -> IntGrid:
    rows = city.blocked.shape[0]
    cols = city.blocked.shape[1]
    dist = np.full((rows, cols), UNREACHED, dtype=np.int64)
    dist[start.row, start.col] = 0
    frontier: list[Cell] = [start]
    while len(frontier) > 0:
        nxt: list[Cell] = []
        for cell in frontier:
            for n in cell.neighbours(rows, cols):
                if city.blocked[n.row, n.col] != 0 or dist[n.row, n.col] != UNREACHED:
                    continue
                dist[n.row, n.col] = dist[cell.row, cell.col] + 1
                nxt.append(n)
        frontier = nxt
    return dist


def pick(city: City, call: Cell, fatigue_weight: float) -> int:
    dist = distances(city, call)
    best = -1
    best_score = 0.0
    for k, amb in enumerate(city.fleet):
        if amb.status != Status.AVAILABLE or amb.fatigue >= MAX_FATIGUE:
            continue
        d = dist[amb.at.row, amb.at.col]
        if d == UNREACHED:
            continue
        score = d + fatigue_weight * amb.fatigue
        if best < 0 or score < best_score:
            best = k
            best_score = score
    return best


def tick(city: City) -> None:
    for amb in city.fleet:
        if amb.busy_for > 0:
            amb.busy_for -= 1
            if amb.busy_for == 0:
                amb.status = Status.RESTING if amb.fatigue > MAX_FATIGUE // 2 else Status.AVAILABLE
        elif amb.status == Status.RESTING:
            amb.fatigue = max(0, amb.fatigue - 2)
            if amb.fatigue == 0:
                amb.status = Status.AVAILABLE


def step(city: City, seed: int, day: int, rate: float, fatigue_weight: float = 0.5) -> float:
    rng = default_rng(seed)
    reseed(rng, hash_mix_float(seed, rate * day))
    rows = city.blocked.shape[0]
    cols = city.blocked.shape[1]
    tick(city)
    reward = 0.0
    arrivals = 0
    while rng.random() < rate and arrivals < 4:
        arrivals += 1
        call = Cell(int(rng.uniform(0.0, rows)), int(rng.uniform(0.0, cols)))
        if city.blocked[call.row, call.col] != 0:
            continue
        k = pick(city, call, fatigue_weight)
        if k < 0:
            city.missed += 1
            reward -= 10.0
            continue
        amb = city.fleet[k]
        travel = amb.at.manhattan(call)
        amb.at = call
        amb.status = Status.EN_ROUTE
        amb.busy_for = travel + 1
        amb.fatigue += 1
        city.served += 1
        city.calls.append(call)
        reward += 5.0 - 0.2 * travel
    return reward


def coverage(city: City) -> float:
    rows = city.blocked.shape[0]
    cols = city.blocked.shape[1]
    covered = np.zeros((rows, cols), dtype=np.bool_)
    for amb in city.fleet:
        if amb.status != Status.AVAILABLE:
            continue
        dist = distances(city, amb.at)
        for r in range(rows):
            for c in range(cols):
                if dist[r, c] != UNREACHED and dist[r, c] <= 3:
                    covered[r, c] = True
    free = rows * cols - np.count_nonzero(city.blocked)
    return np.count_nonzero(covered) / max(free, 1)


def fleet_fatigue(city: City) -> tuple[int, float]:
    levels = np.zeros(len(city.fleet), dtype=np.int64)
    for k, amb in enumerate(city.fleet):
        levels[k] = amb.fatigue
    return int(np.max(levels)), float(np.mean(levels))
