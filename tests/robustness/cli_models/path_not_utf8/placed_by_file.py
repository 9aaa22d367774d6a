"""A model the tests copy into a folder whose name holds a byte that is no
UTF-8, beside `linked_library.py`, a link to a module of the standard library
(so it loads only there): a function that compiles (with a dataclass whose
initialiser and equality are written by hand, and its method), one refused
for a fault of its body and one that calls it, one refused before its body
compiles, one refused for a field of its dataclass, one that calls a function
of the linked module, which is library code wherever it is read from, and two
functions made by exec under file names that hold a lone surrogate, one with
its text in the line cache, one without."""

from __future__ import annotations

import linecache
from dataclasses import dataclass

import linked_library


@dataclass
class Box:
    n: int

    def __init__(self, n: int) -> None:
        self.n = n + 1

    def __eq__(self, other: Box) -> bool:
        return self.n == other.n

    def doubled(self) -> int:
        return self.n * 2


@dataclass
class Crate:
    items: set


def step(x: int) -> int:
    return Box(x).doubled() + 1


def bad(x: int) -> int:
    return x + undefined_name


def calls_bad(x: int) -> int:
    return bad(x) + 1


def takes_set(x: set) -> int:
    return 1


def packs(c: Crate) -> int:
    return 1


def tone(x: float) -> float:
    return linked_library.rgb_to_yiq(x, x, x)[0]


# Made in names that carry this module's name, so they are the model's own.
_made = {"__name__": __name__}
_READ = "<made\udcffby exec>"
_SOURCE = "def made(x: int) -> int:\n    return x * 3\n"
linecache.cache[_READ] = (len(_SOURCE), None, _SOURCE.splitlines(True), _READ)
exec(compile(_SOURCE, _READ, "exec"), _made)
made = _made["made"]
exec(compile("def unread(x: int) -> int:\n    return x * 3\n", "<unread\udcffby exec>", "exec"), _made)
unread = _made["unread"]
