"""Initialiser bodies with branches and loops, for the definite-assignment pass."""

from dataclasses import dataclass
from typing import Final


def use(x: object) -> bool:
    return True


@dataclass
class Pair:
    a: int
    b: int

    def __init__(self, flag: bool) -> None:
        self.a = 1
        self.b = 2


@dataclass
class Frozen:
    a: Final[int]
    b: int

    def __init__(self, flag: bool) -> None:
        self.a = 1
        self.b = 2


def if_without_else(self: Pair, flag: bool) -> None:
    if flag:
        self.a = 1
    self.b = 2


def if_with_else(self: Pair, flag: bool) -> None:
    if flag:
        self.a = 1
    else:
        self.a = 3
    self.b = 2


def if_else_last(self: Pair, flag: bool) -> None:
    self.a = 0
    if flag:
        self.b = 1
    else:
        self.a = 3


def final_both_branches(self: Frozen, flag: bool) -> None:
    if flag:
        self.a = 1
    else:
        self.a = 2
    self.b = 0


def final_branch_then_after(self: Frozen, flag: bool) -> None:
    if flag:
        self.a = 1
    self.a = 2
    self.b = 0


def final_in_loop(self: Frozen, flag: bool) -> None:
    self.b = 0
    while flag:
        self.a = 1


def escape_in_loop_test(self: Pair, flag: bool) -> None:
    self.a = 1
    while use(self):
        self.b = 2
    self.b = 3


def dead_escape(self: Pair, flag: bool) -> None:
    self.a = 1
    self.b = 2
    return
    use(self)


@dataclass
class Root:
    a: int
    b: int

    def __init__(self, a: int, b: int) -> None:
        self.a = a
        self.b = b


@dataclass
class Leaf(Root):
    c: int

    def __init__(self, flag: bool) -> None:
        super().__init__(1, 2)
        self.c = 3


def base_body_touches_subclass(self: Leaf, flag: bool) -> None:
    self.a = 1
    self.c = 2
    self.b = 3


def base_body_escapes(self: Leaf, flag: bool) -> None:
    self.a = 1
    self.b = 2
    use(self)


def base_body_misses_a(self: Leaf, flag: bool) -> None:
    self.b = 2


@dataclass
class RootF:
    a: Final[int]
    b: int

    def __init__(self, a: int, b: int) -> None:
        self.a = a
        self.b = b


@dataclass
class LeafF(RootF):
    c: int

    def __init__(self, flag: bool) -> None:
        super().__init__(1, 2)
        self.c = 3


def leaf_ok(self: LeafF, flag: bool) -> None:
    super().__init__(1, 2)
    self.c = 3


def leaf_without_base(self: LeafF, flag: bool) -> None:
    self.c = 3


def leaf_base_twice(self: LeafF, flag: bool) -> None:
    super().__init__(1, 2)
    RootF.__init__(self, 1, 2)
    self.c = 3


def leaf_final_before_base(self: LeafF, flag: bool) -> None:
    self.a = 1
    super().__init__(1, 2)
    self.c = 3


def leaf_final_after_base(self: LeafF, flag: bool) -> None:
    super().__init__(1, 2)
    self.a = 1
    self.c = 3
