"""The class registry: the user's dataclasses, their fields and the class analyses."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "dataclass_registry")
