"""Links of the documentation site and the documentation note of a failed compile."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "docs_urls")

__all__ = ["DOCS_BASE", "MORVEL_REFERENCE", "TROUBLESHOOTING", "add_docs_note"]
