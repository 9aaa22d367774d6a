"""The function behind a wrapper is found as Python's inspect.unwrap finds it
on this version, by the front end's own walk of the `__wrapped__` links: the
same function at the end, a loop where unwrap sees one (an object met again,
a chain as long as the recursion limit), the same lookups of each link (a
link found as hasattr finds it, then read again), a class ending the walk
from 3.13 on. What a link's lookup raises leaves as itself; a loop the walk
found leaves no function behind the wrapper, so the wrapper is placed at its
own definition.

The walk is seen through the place a function is shown at
(error_helpers._definition_place), which is that of the function behind it.
"""

import inspect
import sys
import types

import pytest

from kestrix.interpreter import error_helpers


def inner(x: int) -> int:
    return x + 1


def head(x: int) -> int:
    return x


class Link:
    """An object whose `__wrapped__` is a property that counts its lookups and
    answers with `target`, or raises `error`."""

    def __init__(self, target=None, error=None):
        self.target, self.error, self.lookups = target, error, 0

    @property
    def __wrapped__(self):
        self.lookups += 1
        if self.error is not None:
            raise self.error
        return self.target


class LinkedClass:
    """A class that names a function as its `__wrapped__`."""

    __wrapped__ = inner


def _fresh(func):
    """A copy of `func` with nothing in its namespace: no `__wrapped__`."""
    return types.FunctionType(func.__code__, func.__globals__, func.__name__)


def _chain(length, end):
    """`length` copies of `head`, each wrapping the next, the last `end`."""
    funcs = [_fresh(head) for _ in range(length)]
    for f, g in zip(funcs, funcs[1:] + [end]):
        f.__wrapped__ = g
    return funcs[0]


def _loop_of(length):
    first = _chain(length, None)
    last = first
    while last.__wrapped__ is not None:
        last = last.__wrapped__
    last.__wrapped__ = first
    return first


def _wrapping(target):
    f = _fresh(head)
    f.__wrapped__ = target
    return f


SHAPES = {
    "chain": lambda: _chain(3, inner),
    "loop of one": lambda: _loop_of(1),
    "loop of three": lambda: _loop_of(3),
    "as long as the recursion limit": lambda: _chain(sys.getrecursionlimit(), inner),
    "one shorter": lambda: _chain(sys.getrecursionlimit() - 1, inner),
    # From 3.13 on, unwrap stops at a class.
    "a class in the chain": lambda: _wrapping(LinkedClass),
    "a property link": lambda: _wrapping(Link(target=inner)),
    # hasattr's AttributeError: no link, the object is the end.
    "a property without the link": lambda: _wrapping(Link(error=AttributeError("no link"))),
}


def _links(func):
    """The Link objects along the chain from `func` (each once)."""
    found, seen = [], set()
    while id(func) not in seen:
        seen.add(id(func))
        func = func.__dict__.get("__wrapped__") if isinstance(func, types.FunctionType) else func
        if isinstance(func, Link):
            found.append(func)
            func = func.target
        if func is None or isinstance(func, type):
            break
    return found


@pytest.mark.parametrize("shape", SHAPES)
def test_the_function_behind_a_wrapper_is_the_one_unwrap_finds(shape):
    wrapper = SHAPES[shape]()
    links = _links(wrapper)
    try:
        end = inspect.unwrap(wrapper)
    except ValueError:
        end = None  # a loop: no function behind the wrapper
    expected_lookups = [link.lookups for link in links]
    for link in links:
        link.lookups = 0
    placed_at = end if isinstance(end, types.FunctionType) else _fresh(wrapper)
    assert error_helpers._definition_place(wrapper) == error_helpers._definition_place(placed_at)
    assert [link.lookups for link in links] == expected_lookups


@pytest.mark.parametrize("error", [ValueError("not now"), TypeError("not now"), TimeoutError("not now")],
                         ids=lambda e: type(e).__name__)
def test_what_a_links_lookup_raises_leaves_as_itself(error):
    # Never taken for a loop of links (unwrap's ValueError) or for no link.
    with pytest.raises(type(error)) as info:
        error_helpers._definition_place(_wrapping(Link(error=error)))
    assert info.value is error
