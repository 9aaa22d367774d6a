"""Morvel models whose expressions are nested deeply, but well within what the host parses."""

from dataclasses import dataclass
from typing import Optional


@dataclass
class Link:
    value: int
    nxt: Optional["Link"]


def deep_list_literal() -> int:
    x = [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]
    return 0


def deep_field_chain(p: Link) -> int:
    return p.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.nxt.value


def deep_element_chain(xs: list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[list[int]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]) -> int:
    return xs[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]
