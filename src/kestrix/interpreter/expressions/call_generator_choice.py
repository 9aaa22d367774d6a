"""Generator.choice on both random-generator kinds."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "expressions.call_generator_choice")
