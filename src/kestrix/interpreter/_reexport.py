"""Copy the names of one of the extension's submodules into a Python module.

A re-export module is two lines::

    from kestrix.interpreter._reexport import reexport
    reexport(globals(), "type_utils")

``reexport`` removes its own name from the module it fills, so the module's
namespace holds only the compiled names (and whatever the module defines
itself). Call it once per module.
"""

from __future__ import annotations

import importlib
from typing import Any


def reexport(namespace: dict[str, Any], dotted: str) -> None:
    """Fill ``namespace`` with every name of ``kestrix.interpreter._native.<dotted>``,
    in the order the extension defined them, and drop ``reexport`` from it."""
    native = importlib.import_module("kestrix.interpreter._native")
    for part in dotted.split("."):
        native = getattr(native, part)
    for name, value in list(vars(native).items()):
        if name.startswith("__"):
            continue
        namespace[name] = value
    if namespace.get("reexport") is reexport:
        del namespace["reexport"]
