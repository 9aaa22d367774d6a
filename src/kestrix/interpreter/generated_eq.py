from kestrix.interpreter._reexport import reexport

reexport(globals(), "generated_eq")
