"""Reading annotations into Morvel types."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "signature_extraction")
