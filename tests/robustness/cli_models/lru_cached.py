"""Functions wrapped by decorators that keep the wrapped function (functools.wraps)."""

import functools


def logged(func):
    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        return func(*args, **kwargs)

    return wrapper


@functools.lru_cache(maxsize=None)
def demand(day: int) -> int:
    return 3 * day + 1


@logged
def price(day: int) -> float:
    return 1.5 * day
