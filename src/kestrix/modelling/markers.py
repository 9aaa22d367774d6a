"""Annotation markers and the const class decorator.

The compiler recognises the markers by their class names inside
`typing.Annotated[...]`: `Rank` gives an array's rank, `Const` makes the
outermost list or array unchangeable, and `InterpreterImpl` names the
concrete class compiled in place of an abstract annotated type.
"""

import dataclasses


@dataclasses.dataclass(frozen=True)
class Rank:
    """The number of dimensions of an annotated array."""

    rank: int


@dataclasses.dataclass(frozen=True)
class Const:
    """The annotated list or array may not be changed."""


@dataclasses.dataclass(frozen=True)
class InterpreterImpl:
    """Compile `impl` wherever the annotated (abstract) type is written."""

    impl: type


def _as_dataclass(cls):
    if not isinstance(cls, type):
        raise TypeError(f"expected a class, got {cls!r}")
    return cls if "__dataclass_fields__" in cls.__dict__ else dataclasses.dataclass(cls)


def _share_on_deepcopy(self, memo):
    return self


def const_dataclass(cls):
    """Declare a dataclass const: its objects are immutable values, so a deep
    copy shares them instead of duplicating them. A plain class is made a
    dataclass first."""
    cls = _as_dataclass(cls)
    cls.__kestrx_const__ = True
    if "__deepcopy__" not in cls.__dict__:
        cls.__deepcopy__ = _share_on_deepcopy
    return cls
