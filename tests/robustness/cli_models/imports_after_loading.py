"""A model that imports neither numpy nor the front end, and names, as the
process exits, each module first imported after it loaded."""

import atexit
import enum
import sys
from dataclasses import dataclass

_loaded = set(sys.modules)
atexit.register(lambda: print("imported after loading:", *sorted(set(sys.modules) - _loaded), file=sys.stderr))


class Season(enum.Enum):
    WINTER = 1
    SUMMER = 2


@dataclass
class Stock:
    level: float
    season: Season


def step(s: Stock, days: int) -> float:
    if s.season == Season.WINTER:
        return s.level
    return s.level * days
