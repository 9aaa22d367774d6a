from kestrix.interpreter._reexport import reexport

reexport(globals(), "expressions.call_enum_constructors")
