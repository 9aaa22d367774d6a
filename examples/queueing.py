"""A single-server queue with admission control, written in Morvel.

The state is the queue and its server; the decision is whether to admit an
arriving customer. The functions compute one step's bookkeeping and reward.
"""

from dataclasses import dataclass
from enum import Enum


class ServerState(Enum):
    IDLE = 1
    SERVING = 2
    BROKEN = 3


@dataclass
class Server:
    state: ServerState
    service_rate: float
    completed: int


@dataclass
class Queue:
    waiting: list[int]
    capacity: int
    rejected: int
    server: Server

    def free_places(self) -> int:
        return self.capacity - self.rejected


def admit(q: Queue, customer: int) -> None:
    if len(q.waiting) >= q.capacity or q.server.state == ServerState.BROKEN:
        q.rejected += 1
    else:
        q.waiting = q.waiting + [customer]


def reject(q: Queue) -> None:
    q.rejected += 1


def occupancy(q: Queue) -> float:
    return q.server.service_rate / (q.free_places() + 1.0)


def can_serve(q: Queue, threshold: int) -> bool:
    return q.server.state == ServerState.SERVING and q.capacity > threshold


def holding_penalty(q: Queue, rate: float, admitted: bool) -> float:
    extra = 1.5 if admitted else 0.0
    return rate * q.capacity + extra


def served_reward(q: Queue, price: float, discount: float) -> float:
    done: int = q.server.completed
    q.server.completed = done + 1
    return price * discount ** done - q.rejected * 0.25


def weighted_wait(q: Queue, decay: float) -> float:
    total = 0.0
    weight = 1.0
    for position, customer in enumerate(q.waiting):
        if customer < 0:
            continue
        total += weight * (position + 1)
        weight = weight * decay
    return total


def first_above(q: Queue, limit: int) -> int:
    for position, customer in enumerate(q.waiting):
        if customer > limit:
            return position
    return -1


def serve_batch(q: Queue, batch: int) -> int:
    served = 0
    while served < batch:
        if q.server.state != ServerState.SERVING:
            break
        q.server.completed += 1
        served += 1
    else:
        q.server.state = ServerState.IDLE
    return served


def step(q: Queue, customer: int, admitted: bool, price: float) -> float:
    admit(q, customer)
    penalty = holding_penalty(q, rate=0.1, admitted=admitted)
    return served_reward(q, price, 0.95) - penalty + occupancy(q)
