"""A function that reads a property holds its own fault; one that calls it
is kept from compiling; a third compiles."""

from dataclasses import dataclass


@dataclass
class Shop:
    items: int

    @property
    def is_empty(self) -> bool:
        return self.items == 0


def check(s: Shop) -> bool:
    return s.is_empty


def report(s: Shop) -> bool:
    return check(s)


def restock(s: Shop) -> int:
    return s.items + 1
