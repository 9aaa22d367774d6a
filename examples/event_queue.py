"""A discrete-event simulation of a small repair shop, written in Morvel.

Pending events wait in a heap ordered by time; each step pops the earliest one,
updates the machines it concerns and schedules what follows. The reward prices
the downtime with a discount and a logarithmic congestion penalty.
"""

import heapq
import math
from dataclasses import dataclass, field


@dataclass(order=True)
class Event:
    time: float
    machine: int = field(compare=False)
    is_repair: bool = field(compare=False)


@dataclass
class Shop:
    clock: float
    events: list[Event]
    broken: list[bool]
    downtime: list[float]
    repair_times: list[float]


def schedule(shop: Shop, machine: int, delay: float, is_repair: bool) -> None:
    heapq.heappush(shop.events, Event(shop.clock + delay, machine, is_repair))


def step(shop: Shop) -> int:
    if len(shop.events) == 0:
        return -1
    event = heapq.heappop(shop.events)
    elapsed = event.time - shop.clock
    for i in range(len(shop.broken)):
        if shop.broken[i]:
            shop.downtime[i] += elapsed
    shop.clock = event.time
    if event.is_repair:
        shop.broken[event.machine] = False
        shop.repair_times.append(elapsed)
    else:
        shop.broken[event.machine] = True
        schedule(shop, event.machine, 2.5, True)
    return event.machine


def worst_downtime(shop: Shop) -> float:
    return max(shop.downtime)


def median_repair(shop: Shop) -> float:
    times = sorted(shop.repair_times)
    n = len(times)
    if n == 0:
        return 0.0
    return times[n // 2]


def reward(shop: Shop, price: float, discount: float) -> float:
    broken = sum(shop.broken)
    waiting = len(shop.events)
    congestion = math.log(1 + waiting)
    decay = math.exp(-discount * shop.clock)
    return decay * (price * (len(shop.broken) - broken) - min(worst_downtime(shop), 10.0)) - congestion
