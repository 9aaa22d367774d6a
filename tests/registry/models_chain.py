"""A ring of a thousand dataclasses, each holding the next; the last one holds
the first again."""

import dataclasses
from typing import Optional

from kestrix.modelling import const_dataclass

LENGTH = 1000
RING = []

for _i in reversed(range(LENGTH)):
    _next = RING[0] if RING else f"Ring{0:04d}"
    _cls = dataclasses.make_dataclass(
        f"Ring{_i:04d}",
        [("value", int), ("nxt", Optional[_next], dataclasses.field(default=None))],
        namespace={"__module__": __name__},
    )
    globals()[_cls.__name__] = _cls
    RING.insert(0, _cls)

RING[0] = const_dataclass(RING[0])
