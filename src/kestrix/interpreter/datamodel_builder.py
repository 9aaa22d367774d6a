"""Discovery of the dataclasses reachable from a set of roots, and the data-model hand-off."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "datamodel_builder")
