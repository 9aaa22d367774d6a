"""A Morvel function holding a list literal, for anchoring messages."""


def make() -> list[int]:
    xs = []
    return xs
