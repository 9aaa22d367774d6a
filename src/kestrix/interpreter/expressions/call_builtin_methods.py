from kestrix.interpreter._reexport import reexport

reexport(globals(), "expressions.call_builtin_methods")
