"""A module-level function with a union-typed parameter, and its callers."""

from dataclasses import dataclass


@dataclass
class Patch:
    size: float


def area(v: float | Patch, scale: float = 1.0) -> float:
    return scale


def call_area(p: Patch) -> float:
    return area(p)

