"""The dataclasses a function's signature names."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "dataclass_discovery")

__all__ = ["collect_dataclasses_from_function"]
