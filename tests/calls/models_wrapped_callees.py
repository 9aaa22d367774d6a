"""Callers of functions kept by decorators with functools.wraps, defined
before and after the functions they call."""

import functools
from fnmatch import _compile_pattern


def logged(func):
    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        return func(*args, **kwargs)

    return wrapper


def total_before(day: int) -> int:
    return cached_demand(day) + logged_price(day) + twice_wrapped(day)


@functools.lru_cache(maxsize=None)
def cached_demand(day: int) -> int:
    return 3 * day + 1


@logged
def logged_price(day: int) -> int:
    return 2 * day


@functools.lru_cache(maxsize=None)
@logged
def twice_wrapped(day: int) -> int:
    return day - 1


def total_after(day: int) -> int:
    return cached_demand(day) + logged_price(day) + twice_wrapped(day)


def calls_a_cached_library_function(day: int) -> int:
    _compile_pattern(day)
    return day
