from kestrix.interpreter._reexport import reexport

reexport(globals(), "expressions.binary_ops")
