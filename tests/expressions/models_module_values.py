"""Module-level values a function may and may not read, and properties."""

from dataclasses import dataclass
from functools import cached_property

import numpy as np

PRIMES = [2, 3, 5, 7]
GREETING = "hello"
NOTHING = None
TABLE = {"a": 1}
LIMIT = 10


@dataclass
class Shop:
    stock: int

    @property
    def empty(self) -> bool:
        return self.stock == 0

    @cached_property
    def doubled(self) -> int:
        return 2 * self.stock

    def size(self) -> int:
        return self.stock


def nth_prime(i: int) -> int:
    return PRIMES[i]


def greeting_length(i: int) -> int:
    g = GREETING
    return i


def nothing_read(i: int) -> int:
    x = NOTHING
    return i


def table_read(i: int) -> int:
    t = TABLE
    return i


def bound_later_in_the_body(i: int) -> int:
    y = PRIMES
    PRIMES = 3
    return i


def module_read(i: int) -> int:
    x = np
    return i


def undefined_name(i: int) -> int:
    return i + nowhere


def within_limit(i: int) -> int:
    return min(i, LIMIT)


def property_read(s: Shop) -> bool:
    return s.empty


def property_call(s: Shop) -> bool:
    return s.empty()


def cached_property_read(s: Shop) -> int:
    return s.doubled


def method_read(s: Shop) -> int:
    return s.size
