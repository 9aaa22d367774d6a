"""The program's function table, and the sequence form of a function's temp types."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "function_registry")


class TempTypeSequence(list):
    """Temp types of one compiled function: element i is the TempInfo of temp i.

    Besides the list's own behaviour it answers the questions asked of a mapping
    from temp number to TempInfo.
    """

    __slots__ = ()

    def __contains__(self, index):
        return isinstance(index, int) and 0 <= index < len(self)

    def get(self, index, default=None):
        return list.__getitem__(self, index) if index in self else default

    def keys(self):
        return range(len(self))

    def values(self):
        return list(self)

    def items(self):
        return enumerate(self)


def _iter_in_order(registry):
    yield from registry._in_order()


__all__ = ["FunctionRegistry", "TempTypeSequence"]
