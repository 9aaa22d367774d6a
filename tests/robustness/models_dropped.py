"""A model whose function compares two dataclass objects and hashes one, so
that a program compiling it holds generated equality and hashing modules."""

from dataclasses import dataclass

from kestrix.modelling import deep_hash


@dataclass
class Lot:
    size: int
    weight: float


def same_lot(a: Lot, b: Lot) -> int:
    if a == b:
        return deep_hash(a)
    return 0


def compares_then_refused(a: Lot, b: Lot) -> int:
    if a == b:
        return no_such_name  # noqa: F821 -- refused after the comparison is compiled
    return 0
