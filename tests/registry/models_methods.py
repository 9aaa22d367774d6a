"""User-written equality, hashing and container methods, admitted and refused."""

from __future__ import annotations

import dataclasses
from typing import Optional


@dataclasses.dataclass
class Plain:
    n: int


@dataclasses.dataclass(frozen=True)
class FrozenPlain:
    n: int


@dataclasses.dataclass
class Point:
    x: int

    def __eq__(self, other: "Point") -> "bool":
        return self.x == other.x


@dataclasses.dataclass
class Hashed:
    x: int

    def __eq__(this, that: Hashed) -> bool:
        return this.x == that.x

    def __hash__(self) -> int:
        return self.x


@dataclasses.dataclass
class SubPoint(Point):
    y: int = 0


@dataclasses.dataclass
class HashOnly:
    x: int

    def __hash__(self) -> int:
        return self.x


@dataclasses.dataclass(eq=False)
class HashNoEq:
    x: int

    def __hash__(self) -> int:
        return self.x


@dataclasses.dataclass
class WithNe:
    x: int

    def __ne__(self, other):
        return False


@dataclasses.dataclass
class EqNotCallable:
    x: int
    __eq__ = 3


@dataclasses.dataclass
class LenNotCallable:
    x: int
    __len__ = 3


@dataclasses.dataclass
class LooksGenerated:
    x: int

    def __eq__(self, other):
        return True


# The dataclass machinery files its generated methods under "<string>".
LooksGenerated.__eq__.__code__ = LooksGenerated.__eq__.__code__.replace(co_filename="<string>")


@dataclasses.dataclass
class Box:
    items: list[float]

    def __len__(self) -> int:
        return len(self.items)

    def __getitem__(self, i: int) -> float:
        return self.items[i]

    def __setitem__(self, key: int, item: "Box") -> None:
        pass


@dataclasses.dataclass
class SubBox(Box):
    pass


@dataclasses.dataclass
class OnlySet:
    items: list[float]

    def __setitem__(self, i: int, value: float):
        self.items[i] = value


@dataclasses.dataclass
class LenThenBadGet:
    items: list[float]

    def __len__(self) -> int:
        return 0

    def __getitem__(self, i: int) -> None:
        return None


# Loose methods for the gates, checked against the class Box.

def eq_ok(self, other: Box) -> bool: ...
def eq_optional(self, other: Optional[Box]) -> bool: ...
def eq_three(self, other: Box, strict: bool = False) -> bool: ...
def eq_varargs(self, *others) -> bool: ...
def eq_kwargs(self, **others) -> bool: ...
def eq_default(self, other: Box = None) -> bool: ...
def eq_no_return(self, other: Box): ...
def eq_unannotated(self, other) -> bool: ...
def eq_unknown(self, other: Nowhere) -> bool: ...  # noqa: F821
def eq_subclass(self, other: SubBox) -> bool: ...
def hash_ok(self) -> int: ...
def hash_bool(self) -> bool: ...
def hash_two(self, salt: int) -> int: ...
def len_ok(self) -> int: ...
def len_bool(self) -> bool: ...
def len_plain(self): ...
def len_two(self, x) -> int: ...
def get_ok(self, i: int) -> list[float]: ...
def get_no_return(self, i: int): ...
def get_none(self, i: int) -> None: ...
def get_unannotated(self, i) -> float: ...
def get_bool(self, i: bool) -> float: ...
def get_default(self, i: int = 0) -> float: ...
def get_two(self, i: int, j: int) -> float: ...
def get_unknown(self, i: Nowhere) -> float: ...  # noqa: F821
def set_ok(self, i: int, value: float) -> None: ...
def set_no_return(self, i: int, value: float): ...
def set_int(self, i: int, value: float) -> int: ...
def set_two(self, i: int): ...
def set_four(self, i: int, j: int, value: float) -> None: ...
def set_two_defaults(self, i: int = 0): ...
def set_value_default(self, i: int, value: float = 0.0) -> None: ...
def set_index_default(self, i: int = 0, value: float = 0.0) -> None: ...
def set_unknown(self, i: int, value: Nowhere) -> None: ...  # noqa: F821
def set_bool(self, i: bool, value: float) -> None: ...
def set_unannotated_index(self, i, value: float) -> None: ...
def set_unannotated_value(self, i: int, value) -> None: ...


class Unready(Exception):
    """The model's own error, raised while an annotation is evaluated."""


class Stopped(BaseException):
    """An error outside the Exception family, raised while an annotation is evaluated."""


def _raises(error):
    raise error


def len_unready(self) -> _raises(Unready("the model is not ready")): ...
def get_unready(self, i: _raises(LookupError("no such table"))) -> float: ...
def len_stopped(self) -> _raises(Stopped("stopped")): ...


class Unsigned(TypeError):
    """The model's own class of TypeError."""


class NoSignature:
    """A callable whose signature the host cannot read: its __signature__
    raises a TypeError of the model's own class."""

    @property
    def __signature__(self):
        raise Unsigned("no signature here")

    def __call__(self, *args):
        return True


class StoppedSignature(NoSignature):
    """A callable whose __signature__ raises an error outside the Exception family."""

    @property
    def __signature__(self):
        raise Stopped("stopped")
