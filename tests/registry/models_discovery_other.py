"""A second module with a dataclass named like one of models_discovery."""

import dataclasses


@dataclasses.dataclass
class Point:
    y: float
