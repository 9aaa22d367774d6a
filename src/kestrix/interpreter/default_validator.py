"""Defaults of parameters and dataclass fields, validated and coerced to their types."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "default_validator")
