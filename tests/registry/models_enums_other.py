"""A second module with an enum named like one of models_enums."""

import enum


class Color(enum.Enum):
    CYAN = 1


# Breaks a rule and carries a name that models_enums already uses.
EmptyColor = enum.Enum("Color", [])
