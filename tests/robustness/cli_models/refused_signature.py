"""A function whose signature is refused, called by one that comes before it."""


def report(level: int) -> int:
    return describe(level, "units")


def describe(level: int, unit: str) -> int:
    return level
