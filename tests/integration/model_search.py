"""A Monte-Carlo tree search over a small stochastic game: tree nodes that
point to their parent and hold their children, upper-confidence selection,
random roll-outs and back-propagation up the parent chain."""

from __future__ import annotations

import math
from dataclasses import dataclass, field

import numpy as np

EXPLORATION = 1.4


@dataclass
class GameState:
    position: int
    target: int
    moves_left: int

    def is_terminal(self) -> bool:
        return self.position == self.target or self.moves_left == 0

    def reward(self) -> float:
        if self.position == self.target:
            return 1.0
        return -abs(self.target - self.position) / 10.0

    def apply(self, step: int) -> GameState:
        return GameState(self.position + step, self.target, self.moves_left - 1)


@dataclass
class Node:
    state: GameState
    parent: Node | None = None
    move: int = 0
    children: list[Node] = field(default_factory=list)
    untried: list[int] = field(default_factory=list)
    visits: int = 0
    total: float = 0.0

    def mean(self) -> float:
        return self.total / self.visits if self.visits > 0 else 0.0

    def ucb(self, parent_visits: int) -> float:
        if self.visits == 0:
            return math.inf
        return self.mean() + EXPLORATION * math.sqrt(math.log(parent_visits) / self.visits)

    def best_child(self) -> Node:
        best = self.children[0]
        best_score = best.ucb(self.visits)
        for child in self.children:
            score = child.ucb(self.visits)
            if score > best_score:
                best = child
                best_score = score
        return best


def moves() -> list[int]:
    return [-1, 1, 2]


def new_node(state: GameState, parent: Node | None, move: int) -> Node:
    node = Node(state, parent, move)
    if not state.is_terminal():
        node.untried = moves()
    return node


def select(root: Node) -> Node:
    node = root
    while len(node.untried) == 0 and len(node.children) > 0:
        node = node.best_child()
    return node


def expand(node: Node, rng: np.random.Generator) -> Node:
    if len(node.untried) == 0:
        return node
    pick = rng.choice(len(node.untried))
    move = node.untried[pick]
    rest: list[int] = []
    for k, m in enumerate(node.untried):
        if k != pick:
            rest.append(m)
    node.untried = rest
    child = new_node(node.state.apply(move), node, move)
    node.children.append(child)
    return child


def rollout(state: GameState, rng: np.random.Generator) -> float:
    current = state
    options = moves()
    while not current.is_terminal():
        current = current.apply(rng.choice(options))
    return current.reward()


def backpropagate(node: Node, value: float) -> int:
    depth = 0
    current: Node | None = node
    while current is not None:
        current.visits += 1
        current.total += value
        current = current.parent
        depth += 1
    return depth


def search(start: GameState, iterations: int, seed: int) -> int:
    rng = np.random.default_rng(seed)
    root = new_node(start, None, 0)
    for _ in range(iterations):
        leaf = expand(select(root), rng)
        backpropagate(leaf, rollout(leaf.state, rng))
    best_move = 0
    most = -1
    for child in root.children:
        if child.visits > most:
            most = child.visits
            best_move = child.move
    return best_move


def tree_size(root: Node) -> int:
    count = 0
    stack: list[Node] = [root]
    while len(stack) > 0:
        node = stack.pop()
        count += 1
        for child in node.children:
            stack.append(child)
    return count
