"""Signatures whose dataclasses are collected."""

import typing
from dataclasses import dataclass
from enum import Enum
from typing import Annotated, Final, Optional

import numpy as np

from kestrix.modelling import InterpreterImpl, Rank
from kestrix.modelling.generator import Generator as NativeGenerator


@dataclass
class P:
    x: int = 0


@dataclass
class Q:
    y: float = 0.0


class Mode(Enum):
    A = 1


class Proto:
    pass


class NotData:
    pass


def none():
    pass


def repeats(a: P, b: list[P]) -> P:
    return a


def return_last(x: int) -> P:
    return P()


def optional_forms(a: Optional[P], b: P | None, c: None | P, d: int | P | None) -> None:
    pass


def nested_lists(a: list[list[P]]) -> tuple[P, Q]:
    return P(), Q()


def open_tuple(a: int) -> tuple[P, ...]:
    return (P(),)


def annotated(a: Annotated[P, Rank(2)], b: Annotated[Proto, InterpreterImpl(Q)],
              c: Annotated[Proto, InterpreterImpl(Mode)]) -> None:
    pass


def ignored_forms(a: Final[P], b: dict[str, P], c: set[P], d: str, e: Mode, f: np.random.Generator,
                  g: NativeGenerator, h: np.ndarray[typing.Any, np.dtype[np.float64]]) -> None:
    pass


def plain_param(x: NotData) -> None:
    pass


def plain_return(x: int) -> NotData:
    return NotData()


def plain_in_list(x: list[NotData]) -> None:
    pass


def bare_list(x: list) -> None:
    pass


def any_param(x: typing.Any) -> None:
    pass


def numpy_scalar(x: np.float64) -> None:
    pass


def bound(x: "T") -> None:
    pass


def broken(x: "1 +") -> None:
    pass


def unannotated(a, b: P):
    pass


class Described:
    """A plain class that happens to carry a __metadata__ attribute."""

    __metadata__ = ("a note",)


def described_param(x: Described) -> None:
    pass
