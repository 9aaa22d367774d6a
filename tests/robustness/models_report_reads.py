"""A model whose own exception class has its notes, its text and the text of
its note read through code that counts each read (the exception's `reads`):
a metaclass's `__eq__` raises it while the front end compares the class, an
annotation calls a function that raises it, and a plain function raises it;
another function is refused for a name it never defines.

At the read that an exception's `reads` is set to strike (the n-th read of
one kind), the reading code raises SIGUSR1 in this process, as a time limit
would strike there."""

import os
import signal
from dataclasses import dataclass


class Reads:
    """The reads of each kind so far, and the read at which SIGUSR1 is raised:
    the `at`-th read of kind `kind` (none when `kind` is None)."""

    KINDS = ("__notes__", "__str__", "a note's __str__")

    def __init__(self, kind=None, at=0):
        self.kind, self.at = kind, at
        self.seen = dict.fromkeys(self.KINDS, 0)
        self.struck = False

    def read(self, kind):
        self.seen[kind] += 1
        if kind == self.kind and self.seen[kind] == self.at:
            self.struck = True
            os.kill(os.getpid(), signal.SIGUSR1)


class Note:
    def __init__(self, reads):
        self.reads = reads

    def __str__(self):
        self.reads.read("a note's __str__")
        return "checked against the rate table"


class Undecided(Exception):
    # Counted, never struck, until a test gives the exception reads of its own.
    reads = Reads()

    @property
    def __notes__(self):
        self.reads.read("__notes__")
        return [Note(self.reads)]

    def __str__(self):
        self.reads.read("__str__")
        return "no rate decided"


LOADED = False


class Touchy(type):
    def __eq__(cls, other):
        if LOADED:
            raise Undecided()
        return cls is other

    __hash__ = type.__hash__


@dataclass
class Shop(metaclass=Touchy):
    stock: int


def restock(s: Shop) -> int:
    return s.stock + 1


def _rate() -> float:
    raise Undecided()


def tax(x: "_rate()") -> float:
    return x * 0.2


def unknown(x: int) -> int:
    return x + no_such_name  # noqa: F821 (refused: the front end's own refusal)


def settle(n: int) -> int:
    if n == 0:
        raise Undecided()
    return settle(n - 1)


LOADED = True
