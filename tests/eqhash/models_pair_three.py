"""A model whose dataclass `Pair` has three fields: its name is that of the
other `Pair` model's class, which has two."""

from __future__ import annotations

from dataclasses import dataclass

from kestrix.modelling import deep_hash

FIELDS = ["a", "b", "c"]


@dataclass
class Pair:
    a: int
    b: int
    c: int


def same(p: Pair, q: Pair) -> bool:
    return p == q


def digest(p: Pair) -> int:
    return deep_hash(p)


def same_then_refused(p: Pair, q: Pair, n: int) -> bool:
    equal = p == q
    return equal and 0 <= n < 3


def digest_then_refused(p: Pair, n: int) -> bool:
    h = deep_hash(p)
    return h > 0 and 0 <= n < 3
