"""The heap queue calls heapq.heapify, heappush and heappop."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "expressions.call_heap")


def __getattr__(name):
    # The name table is keyed by the built-in categories, whose module builds
    # the built-in table: it is made on first use, not when this module loads.
    if name == "_NAMES":
        from kestrix.interpreter.expressions.builtin_functions import BuiltinType

        table = {
            BuiltinType.HEAPIFY: "heapq.heapify",
            BuiltinType.HEAP_PUSH: "heapq.heappush",
            BuiltinType.HEAP_POP: "heapq.heappop",
        }
        globals()["_NAMES"] = table
        return table
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
