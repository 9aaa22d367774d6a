from dataclasses import dataclass


@dataclass
class Item:
    weight: int


def pair(a: Item) -> list[Item]:
    return [a, None]
