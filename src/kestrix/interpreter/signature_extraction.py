"""Reading annotations into Morvel types."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "signature_extraction")

# The scratch class registry of single annotation resolutions, created by the
# first resolution and kept for the life of the process.
_scratch_registry_singleton = None
