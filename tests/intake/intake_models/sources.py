"""Functions whose text the intake reads back."""

import functools
from dataclasses import dataclass


def top_level(x: int) -> int:
    y = x + 1
    return y


def one_liner(x): return x  # noqa: E704


short_lambda = lambda x: x  # noqa: E731


def decorator(fn):
    @functools.wraps(fn)
    def wrapper(*args):
        return fn(*args)

    return wrapper


@decorator
def decorated(x: int) -> int:
    return x


@dataclass
class Box:
    value: int = 0
    label: str = "box"

    def scaled(self, k: int) -> int:
        return self.value * k


@dataclass
class SubBox(Box):
    pass


def make_nested():
    def helper(a: int) -> int:
        def helper(b: int) -> int:
            return b

        return helper(a)

    return helper


def make_local_class():
    @dataclass
    class Local:
        n: int = 0

        def get(self) -> int:
            return self.n

    return Local


def calls_things(xs: list[int]) -> int:
    print(len(xs))
    total(math_sqrt(g(1)))
    obj.update(f(1))
    make()(2)
    round(3.5)
    clone(xs)
    sum(xs)
    Point(1, 2)
    lambda_result = (lambda v: inner_lambda_call(v))(1)

    def nested_def():
        return nested_call()

    g(2)
    return lambda_result
