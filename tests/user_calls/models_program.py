"""Models for the driver: a refused compile followed by a good one."""

from __future__ import annotations

from dataclasses import dataclass


@dataclass
class Acc:
    total: float

    def add(self, v: float) -> None:
        self.total = self.total + v

    def value(self) -> float:
        return self.total


def helper(x: float) -> float:
    return x * 2.0


def unused_helper(x: float) -> float:
    return x + 0.25


def broken_callee(x: float) -> float:
    return x + undefined_name  # noqa: F821


def refused(x: float) -> float:
    a = Acc(unused_helper(x))
    a.add(7.5)
    return broken_callee(a.value())


def good(x: float) -> float:
    a = Acc(0.0)
    a.add(helper(x))
    return a.value() + 1.5
