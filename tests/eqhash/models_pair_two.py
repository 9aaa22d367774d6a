"""A model whose dataclass `Pair` has two fields: its name is that of the
other `Pair` model's class, which has three."""

from __future__ import annotations

from dataclasses import dataclass

from kestrix.modelling import deep_hash

FIELDS = ["a", "b"]


@dataclass
class Pair:
    a: int
    b: int


def same(p: Pair, q: Pair) -> bool:
    return p == q


def digest(p: Pair) -> int:
    return deep_hash(p)
