from dataclasses import dataclass


@dataclass
class Box:
    size: int


def wrong_return(b: Box) -> int:
    total = b.size + 1
    return total * 0.5
