"""The heap queue calls heapq.heapify, heappush and heappop."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "expressions.call_heap")
