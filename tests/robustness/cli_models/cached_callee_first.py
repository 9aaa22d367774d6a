"""The cached function defined before the caller that calls it."""

import functools


@functools.lru_cache(maxsize=None)
def demand(day: int) -> int:
    return 3 * day + 1


def total(day: int) -> int:
    return demand(day) + 1
