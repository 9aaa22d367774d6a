"""Assignment target analysis: AssignmentTargetInfo and analyze_assignment_target."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "assignment_compiler")
