"""The class registry: the user's dataclasses, their fields and the class analyses."""

from kestrix.interpreter._reexport import reexport
from kestrix.interpreter.datamodel_builder import _discover_dataclasses  # noqa: F401  (registration's first step)
from kestrix.interpreter.types import TypeInfo  # noqa: F401

reexport(globals(), "dataclass_registry")
