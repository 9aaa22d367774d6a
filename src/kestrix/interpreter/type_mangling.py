"""Registered function names: parameter type tokens, mangled names and base names."""

import re as _re

from kestrix.interpreter._reexport import reexport

reexport(globals(), "type_mangling")

__all__ = ["type_token", "mangle", "base_of"]

# The characters a token may not hold (ASCII letters, digits and "_" are kept);
# the compiled type_token applies the same class, one "_" per character.
_UNSAFE = _re.compile(r"[^A-Za-z0-9_]")

del _re
