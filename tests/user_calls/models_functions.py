"""User functions calling one another: positional and keyword arguments,
declared defaults, value fitting of arguments, and the binder's refusals."""

from __future__ import annotations

from dataclasses import dataclass


@dataclass
class Node:
    value: int


def add(a: int, b: int = 2) -> int:
    return a + b


def scaled(x: float, k: float = 1) -> float:
    return x * k


def both(a: int, b: float) -> tuple[int, float]:
    return a, b


def log(a: int) -> None:
    pass


def nothing() -> int:
    return 0


def value_or_zero(node: Node | None = None) -> int:
    if node is None:
        return 0
    return node.value


def flag(on: bool = True) -> bool:
    return on


# ---- calls ---------------------------------------------------------------


def positional(n: int) -> int:
    return add(n, 3)


def by_keyword(n: int) -> int:
    return add(b=n, a=1)


def with_default(n: int) -> int:
    return add(n)


def widened(n: int) -> float:
    return scaled(n)


def float_default(x: float) -> float:
    return scaled(x)


def two_results(n: int) -> float:
    i, f = both(n, 2.5)
    return i + f


def procedure_call(n: int) -> None:
    log(n)


def no_parameters() -> int:
    return nothing()


def none_default() -> int:
    return value_or_zero()


def bool_default() -> bool:
    return flag()


def twice(n: int) -> int:
    return add(n) + add(n)


def keyword_order_of_evaluation() -> int:
    return add(b=nothing(), a=add(1))


def chain(n: int) -> int:
    return add(add(n))


# ---- refusals --------------------------------------------------------------


def too_many(n: int) -> int:
    return add(n, n, n)  # error


def too_many_for_none() -> int:
    return nothing(1)  # error


def keyword_and_position(n: int) -> int:
    return add(1, a=2)  # error


def unknown_keywords() -> float:
    return scaled(1.0, z=1, y=2)  # error


def missing_argument() -> int:
    return add(b=1)  # error


def procedure_as_argument(n: int) -> int:
    return add(log(n))  # error


def pair_as_argument(n: int) -> int:
    return add(both(n, 1.0))  # error


def mapping_argument(n: int) -> int:
    d = n
    return add(**d)  # error


def starred_argument(xs: list[int]) -> int:
    return add(*xs)  # error


def mismatched_argument(x: float) -> int:
    return add(
        x)  # error


def bad_keyword_value(n: int) -> int:
    return add(n, b=Node(1))


@dataclass
class Region:
    size: int


@dataclass
class City(Region):
    people: int


def region_size(r: Region) -> int:
    return r.size


def regions_count(rs: list[Region]) -> int:
    return len(rs)


def city_as_region(c: City) -> int:
    return region_size(c)


def cities_as_regions(cs: list[City]) -> int:
    return regions_count(cs)


def city_into_region_variable(c: City) -> int:
    r: Region = c
    return r.size


def city_returned_as_region(c: City) -> Region:
    return c


def region_as_city(r: Region) -> int:
    return city_size(r)


def city_size(c: City) -> int:
    return c.size


def node_as_region(n: Node) -> int:
    return region_size(n)
