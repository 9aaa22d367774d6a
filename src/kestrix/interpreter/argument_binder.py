"""Call argument binding: ParamSpec, bind_arguments and the loader of declared defaults."""

from kestrix.interpreter._reexport import reexport
reexport(globals(), "argument_binder")
