"""Annotation typing answers the same for plain classes, enum classes and typing forms."""

import abc
import enum
from dataclasses import dataclass
from typing import Final, Generic, Optional, TypeVar, Union

import pytest

from kestrix.interpreter import type_utils as tu
from kestrix.interpreter.signature_extraction import _is_final_annotation

T = TypeVar("T")


class Colour(enum.Enum):
    RED = 1


@dataclass
class Point:
    x: int


class Abstract(abc.ABC):
    pass


class Box(Generic[T]):
    pass


@pytest.mark.parametrize("tp, inner, optional", [
    (int, int, False),
    (float, float, False),
    (bool, bool, False),
    (Colour, Colour, False),
    (Point, Point, False),
    (Abstract, Abstract, False),
    (Box, Box, False),
    (Generic, Generic, False),
    (type(None), type(None), False),
    (Optional[int], int, True),
    (Union[None, Point], Point, True),
    (Colour | None, Colour, True),
    (Optional[Box[int]], Box[int], True),
    (Union[int, float], Union[int, float], False),
    (list[Point], list[Point], False),
])
def test_unwrap_optional(tp, inner, optional):
    assert tu._unwrap_optional(tp) == (inner, optional)


@pytest.mark.parametrize("tp, final", [
    (int, False),
    (Colour, False),
    (Point, False),
    (Abstract, False),
    (Generic, False),
    (Final, True),
    (Final[int], True),
    (Final[Point], True),
    (Optional[int], False),
])
def test_final_annotation(tp, final):
    assert _is_final_annotation(tp) is final
