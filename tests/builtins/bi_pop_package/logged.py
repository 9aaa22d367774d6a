"""The classes of the generated models whose helpers log each call: the
models import them, so that the objects their helpers make, in the model and
in the code its notes lead to alike, are of the classes the inputs are made
of, and compare equal where their fields do."""

from dataclasses import dataclass


@dataclass
class Obj:
    n: int


@dataclass
class Q:
    items: list[int]
    objs: list[Obj]
    rows: list[list[int]]
    log: list[int]

    def busy(self) -> bool:
        self.log.append(20)
        return len(self.log) % 3 != 1


@dataclass
class Racks:
    rows: list[list[Obj]]


@dataclass
class Box:
    """An object whose truth is its own: Box(0) is false, though not None."""
    n: int

    def __bool__(self) -> bool:
        return self.n > 0


@dataclass
class Sized:
    """An object whose truth is its length, which the front end refuses to
    take as a truth value."""
    n: int

    def __len__(self) -> int:
        return self.n
