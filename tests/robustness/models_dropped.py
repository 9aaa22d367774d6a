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
