"""A class whose metaclass raises when the front end compares it, once the
model has loaded: every function that takes the class meets the same
exception at the same place."""

from dataclasses import dataclass

LOADED = False


class Untouchable(RuntimeError):
    pass


class Touchy(type):
    def __eq__(cls, other):
        if LOADED:
            raise Untouchable("Touchy classes cannot be compared")
        return cls is other

    __hash__ = type.__hash__


@dataclass
class Vault(metaclass=Touchy):
    gold: int


def count(v: Vault) -> int:
    return v.gold


def audit(v: Vault) -> int:
    return count(v) + 1


def step(x: int) -> int:
    return x + 1


LOADED = True
