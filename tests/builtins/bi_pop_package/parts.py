"""Classes of the items the generated models pop: one at the module's top
level, and one nested in another class."""

from dataclasses import dataclass


@dataclass
class Item:
    n: int


class Shelf:
    @dataclass
    class Slot:
        n: int
