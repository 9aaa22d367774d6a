"""DiscreteDist factories, one-shot samplers and producer methods."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "expressions.call_dist_builtins")
