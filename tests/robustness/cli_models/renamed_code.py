"""Functions whose code object or name a generator of models changed after
the `def`: each is still the function its text defines."""

import functools


def step(x: int) -> int:
    return x + 1


step.__code__ = step.__code__.replace(co_name="generated_step")


@functools.lru_cache(maxsize=None)
def cached(x: int) -> int:
    return x * 2


cached.__wrapped__.__code__ = cached.__wrapped__.__code__.replace(co_name="generated_cached")


def named_twice(x: int) -> int:
    return x - 1


named_twice.__name__ = "renamed"


def run(x: int) -> int:
    return step(x) + cached(x)
