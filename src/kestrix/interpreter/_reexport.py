"""Copy the names of one of the extension's submodules into a Python module."""

from __future__ import annotations

import importlib
from typing import Any


def reexport(namespace: dict[str, Any], dotted: str) -> None:
    """Fill ``namespace`` with every name of ``kestrix.interpreter._native.<dotted>``."""
    native = importlib.import_module("kestrix.interpreter._native")
    for part in dotted.split("."):
        native = getattr(native, part)
    for name in dir(native):
        if name.startswith("__"):
            continue
        namespace[name] = getattr(native, name)
