"""The program's constant pools."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "constant_registry")


class _NegativeZeroKey(float):
    """The pool key of -0.0. It equals nothing but itself, so 0.0 and -0.0 stay
    two float constants while the key still reads as the value it stands for."""

    __slots__ = ()

    def __eq__(self, other):
        return other is self

    def __ne__(self, other):
        return other is not self

    __hash__ = float.__hash__


_NEGATIVE_ZERO_KEY = _NegativeZeroKey(-0.0)

__all__ = ["ConstantRegistry"]
