"""A function kept by functools.lru_cache that the compiler refuses, and a
function that calls it."""

import functools


@functools.lru_cache(maxsize=None)
def tariff(units: int) -> int:
    table = {1: 2}
    return units


def bill(units: int) -> int:
    return tariff(units) + 1
