"""Models the README's claims about the language are checked on: the examples
it shows, the shapes it says are refused, and the objects it says
`Program.compile` refuses by type."""

import functools
from dataclasses import dataclass

# ---- what Program.compile is given -----------------------------------------


@dataclass
class Shop:
    stock: int

    def restock(self, amount: int) -> int:
        return self.stock + amount


@dataclass
class Depot:
    stock: "Nope"  # noqa: F821


def step(s: int) -> int:
    return s + 1


def double(x: int) -> int: return 2 * x  # noqa: E704


async def tick(x: int) -> int:
    return x


def price(x: "Nope") -> float:  # noqa: F821
    return 1.0


def stock_of(depot: Depot) -> int:
    return 1


def in_range(x: int, n: int) -> bool:
    return 0 <= x < n


partial_step = functools.partial(step, 1)
shout = lambda x: x  # noqa: E731

# ---- tuples ----------------------------------------------------------------


def mean_and_count(xs: list[float]) -> tuple[float, int]:
    total = 0.0
    for x in xs:
        total += x
    return total / len(xs), len(xs)


def mean(xs: list[float]) -> float:
    m, n = mean_and_count(xs)
    return m


def too_many_targets(xs: list[float]) -> float:
    m, n, k = mean_and_count(xs)
    return m


def spans(r: int, c: int) -> int:
    nr, nc = r, c
    return nr * nc


def swapped(p: int, q: int) -> int:
    a = p
    b = q
    a, b = b, a
    return a


def swapped_through_a_third(p: int, q: int) -> int:
    a = p
    b = q
    t = a
    a = b
    b = t
    return a


def enumerated(xs: list[float]) -> float:
    total = 0.0
    for i, x in enumerate(xs):
        total += i * x
    return total


def kept_together(xs: list[float]) -> float:
    both = mean_and_count(xs)
    return 0.0


def passed_on(xs: list[float]) -> tuple[float, int]:
    return mean_and_count(xs)


def tuple_parameter(rc: tuple[int, int]) -> int:
    return 0


# ---- print -----------------------------------------------------------------


def step_and_print(s: int) -> int:
    t = step(s)
    print("state", s, f"{s} -> {t}", sep=", ")
    return t


def step_silently(s: int) -> int:
    t = step(s)
    return t


LIMIT = 10


def print_fields_and_constants(shop: Shop) -> int:
    print(shop.stock, LIMIT, f"{shop.stock} of {LIMIT}")
    return shop.stock


def no_print(shop: Shop) -> int:
    return shop.stock


def print_a_call(s: int) -> int:
    print(step(s))
    return s


def print_before_assignment(s: int) -> int:
    print(t)
    t = step(s)
    return t


# ---- strings ---------------------------------------------------------------


def checked(x: int) -> int:
    """The docstring compiles to nothing."""
    assert x >= 0, "x must not be negative"
    assert x < 100, f"x={x} too large"
    return x


def checked_with_a_string_statement(x: int) -> int:
    assert x >= 0, "x must not be negative"
    "a string standing as a statement"
    assert x < 100, f"x={x} too large"
    return x


def checked_without_docstring(x: int) -> int:
    assert x >= 0, "x must not be negative"
    assert x < 100, f"x={x} too large"
    return x


def restocked(shop: "Shop") -> "Shop":
    return Shop(shop.restock(1))


@dataclass
class Branch:
    shop: "Shop"


def branch_stock(b: Branch) -> int:
    return b.shop.stock


def quoted_local(shop: Shop) -> int:
    s: "Shop" = shop
    return s.stock


def plain_local(shop: Shop) -> int:
    s: Shop = shop
    return s.stock


def string_value(x: int) -> int:
    label = "stock"
    return x


def string_parameter(label: str) -> int:
    return 0


def string_result(x: int) -> str:
    return "stock"


def assert_without_message(x: int) -> int:
    assert x >= 0
    return x


def assert_message_sum(x: int) -> int:
    assert x >= 0, "x must " + "not be negative"
    return x


def assert_message_format(x: int) -> int:
    assert x >= 0, f"x={x:.2f} is negative"
    return x


# ---- comparisons and first assignments -------------------------------------


def in_range_two_tests(x: int, n: int) -> bool:
    return 0 <= x and x < n


def total_from_int(xs: list[float]) -> float:
    total = 0
    for x in xs:
        total += 0.5
    return total


def total_from_float(xs: list[float]) -> float:
    total = 0.0
    for x in xs:
        total += 0.5
    return total


def total_declared(xs: list[float]) -> float:
    total: float = 0
    for x in xs:
        total += 0.5
    return total


def int_into_float(n: int) -> float:
    total = 0.0
    total += 1
    total = n
    return total


def float_into_int(n: int) -> int:
    total = 0
    total = 0.5
    return total
