"""Wrapped functions the compiler refuses, in their body and in their
signature: by functools.lru_cache and by a decorator of another module."""

import functools
from typing import Final

from .wrapping_decorator import kept


@functools.lru_cache(maxsize=None)
def tariff(units: int) -> int:
    table = {1: 2}
    return units


@functools.lru_cache(maxsize=None)
def final_tariff(units: Final[int]) -> int:
    return units


@kept
def kept_tariff(units: int) -> int:
    table = {1: 2}
    return units


@kept
def final_kept(units: Final[int]) -> int:
    return units


def bill(units: int) -> int:
    return tariff(units) + 1


def kept_bill(units: int) -> int:
    return kept_tariff(units) + 1
