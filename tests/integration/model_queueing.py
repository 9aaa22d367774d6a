"""A call-centre routing MDP: customers of several classes wait in per-skill
queues, agents are assigned by a priority rule, and a transition table in a
nested list drives the customers' patience."""

from __future__ import annotations

import math
import time
from dataclasses import dataclass, field
from enum import Enum

import numpy as np
import numpy.typing as npt

from kestrix.modelling import clone, clone_into, default_rng, hash_mix, monotonic


class Skill(Enum):
    BILLING = 1
    TECHNICAL = 2
    SALES = 3


@dataclass
class Customer:
    arrival: float
    skill: Skill
    patience: int = 3
    vip: bool = False


@dataclass
class Agent:
    skills: list[Skill]
    busy_until: float = 0.0
    served: int = 0

    def can_take(self, c: Customer, now: float) -> bool:
        return c.skill in self.skills and self.busy_until <= now


@dataclass
class SkillQueues:
    queues: list[list[Customer]]

    def __len__(self) -> int:
        total = 0
        for q in self.queues:
            total += len(q)
        return total

    def __getitem__(self, i: int) -> list[Customer]:
        return self.queues[i]

    def __setitem__(self, i: int, q: list[Customer]) -> None:
        self.queues[i] = q


@dataclass
class Centre:
    queues: SkillQueues
    agents: list[Agent]
    clock: float
    abandon: list[list[float]]
    served_by_skill: npt.NDArray[np.int64]
    lost: int = 0

    def record(self, skill: Skill, count: int | float) -> None:
        self.served_by_skill[skill.value - 1] += int(count)


@dataclass
class Weights:
    wait: float
    lost: float
    vip_factor: float = 2.0

    def penalty(self, waited: float, vip: bool) -> float:
        return self.wait * waited * (self.vip_factor if vip else 1.0)

    def penalty_of(self, waits: list[int] | list[float], now: float) -> float:
        total = 0.0
        for waited in waits:
            total += self.wait * (now - waited)
        return total


def enqueue(centre: Centre, c: Customer) -> None:
    q = centre.queues[c.skill.value - 1]
    if c.vip:
        centre.queues[c.skill.value - 1] = [c] + q
    else:
        q.append(c)


def abandonment(centre: Centre, w: Weights) -> float:
    cost = 0.0
    for s in [Skill.BILLING, Skill.TECHNICAL, Skill.SALES]:
        kept: list[Customer] = []
        for c in centre.queues[s.value - 1]:
            waited = centre.clock - c.arrival
            row = min(c.patience, len(centre.abandon) - 1)
            col = min(int(waited), len(centre.abandon[row]) - 1)
            if centre.abandon[row][col] > 0.5:
                cost += w.lost
                centre.lost += 1
            else:
                kept.append(c)
        centre.queues[s.value - 1] = kept
    return cost


def assign(centre: Centre, service_time: float) -> int:
    assigned = 0
    for agent in centre.agents:
        if agent.busy_until > centre.clock:
            continue
        for s in agent.skills:
            q = centre.queues[s.value - 1]
            if len(q) == 0:
                continue
            c = q[0]
            if not agent.can_take(c, centre.clock):
                continue
            rest: list[Customer] = []
            for k in range(1, len(q)):
                rest.append(q[k])
            centre.queues[s.value - 1] = rest
            agent.busy_until = centre.clock + service_time * (0.5 if c.vip else 1.0)
            agent.served += 1
            centre.record(s, 1)
            assigned += 1
            break
    return assigned


def waiting_penalty(centre: Centre, w: Weights) -> float:
    total = 0.0
    for s in [Skill.BILLING, Skill.TECHNICAL, Skill.SALES]:
        for position, c in enumerate(centre.queues[s.value - 1]):
            total += w.penalty(centre.clock - c.arrival, c.vip) / (position + 1)
    return total


def arrivals(centre: Centre, seed: int, rate: float) -> int:
    rng = default_rng(seed)
    count = 0
    while True:
        gap = -math.log(1.0 - rng.random()) / rate
        if gap > 1.0 or count >= 20:
            break
        skill = Skill(1 + int(rng.uniform(0.0, 3.0)) % 3)
        enqueue(centre, Customer(centre.clock + gap, skill, vip=rng.random() < 0.1))
        count += 1
    return count


def step(centre: Centre, w: Weights, seed: int, dt: float = 1.0) -> float:
    started = monotonic()
    arrivals(centre, hash_mix(seed, round(centre.clock)), 2.5)
    reward = -abandonment(centre, w)
    assign(centre, 2.0)
    reward -= waiting_penalty(centre, w)
    reward -= w.penalty_of([centre.clock - 1.0], centre.clock) + w.penalty_of([0], 0.0)
    centre.record(Skill.SALES, 0.0)
    centre.clock += dt
    time.sleep(0.0)
    elapsed = monotonic() - started
    assert elapsed >= 0.0, "the clock went backwards"
    return reward


def snapshot(centre: Centre, into: Centre) -> int:
    clone_into(into, centre)
    return len(into.queues)


def utilisation(centre: Centre) -> float:
    busy = 0
    for agent in centre.agents:
        if agent.busy_until > centre.clock:
            busy += 1
    return busy / len(centre.agents) if centre.agents else 0.0


def balance(centre: Centre) -> tuple[int, int]:
    lo = len(centre.queues.queues[0])
    hi = lo
    for q in centre.queues.queues:
        lo = min(lo, len(q))
        hi = max(hi, len(q))
    if lo > hi:
        swap = lo
        lo = hi
        hi = swap
    return lo, hi


def served_summary(centre: Centre) -> float:
    counts = centre.served_by_skill
    total = np.sum(counts)
    if total == 0:
        return 0.0
    best = np.max(counts)
    return best / total


def cooling_schedule(start: float, stop: float) -> list[float]:
    temps: list[float] = []
    for k in range(10, 0, -2):
        t = start * k / 10
        if t < stop:
            break
        temps.append(t)
    else:
        temps.append(stop)
    more = temps.copy()
    more.extend([stop, stop])
    last = more.pop()
    return temps + [last] * 2
