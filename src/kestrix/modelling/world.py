"""Separate worlds: objects whose method calls run apart from the caller
until the next `sync_worlds()`. In plain Python every call runs at once."""

from .markers import _as_dataclass


def separate_world_class(cls):
    """Declare a dataclass a separate world. A plain class is made a dataclass first."""
    cls = _as_dataclass(cls)
    cls.__kestrx_world__ = True
    return cls


def sync_worlds() -> None:
    """Wait for every pending world call. Plain Python has none pending."""
