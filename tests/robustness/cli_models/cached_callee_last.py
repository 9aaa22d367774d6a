"""A caller defined before the cached function it calls."""

import functools


def total(day: int) -> int:
    return demand(day) + 1


@functools.lru_cache(maxsize=None)
def demand(day: int) -> int:
    return 3 * day + 1
