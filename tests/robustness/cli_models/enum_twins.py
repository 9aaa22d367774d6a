"""Two enums of one name in one model (one nested in a class), and a
dataclass of the same name as one in another module of the folder: the
refusals name the model by its file."""

from dataclasses import dataclass
from enum import Enum

import twin_places


class Color(Enum):
    RED = 1


class Palette:
    class Color(Enum):
        BLUE = 1


@dataclass
class Place:
    x: int


def paint(c: Color) -> int:
    return 1


def tint(c: Palette.Color) -> int:
    return 2


def here(p: Place) -> int:
    return p.x


def there(p: twin_places.Place) -> int:
    return p.y
