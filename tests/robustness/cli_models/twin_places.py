"""A module that the model enum_twins.py imports: a dataclass of the name of one of the model's."""

from dataclasses import dataclass


@dataclass
class Place:
    y: int
