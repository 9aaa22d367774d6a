"""Re-export of the compiler core's `control_flow_context` module."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "control_flow_context")
