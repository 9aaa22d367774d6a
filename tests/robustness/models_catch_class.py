"""A class that the front end refuses, whose refusal's note shows where it is
defined (its file found by inspect.getfile): a module of its own, small, as
the host's search for a class's line walks the module's whole tree."""

from dataclasses import dataclass


@dataclass
class Unsupported:
    n: int
    parts: set


def counts(u: Unsupported) -> int:
    return u.n
