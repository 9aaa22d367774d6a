"""A dataclass whose field annotation is an operator applied to a string:
evaluating it fails with the host's TypeError."""

from __future__ import annotations

from dataclasses import dataclass


@dataclass
class Node:
    items: list[int] | "Node"


def uses_node(n: Node) -> int:
    return 1


def node_parameter(x: list[int] | "Node") -> int:
    return 1
