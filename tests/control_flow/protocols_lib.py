"""Protocols reached through a module attribute by the protocol dispatch models."""

from typing import Protocol


class Counted(Protocol):
    count: int
