"""A helper the compiler refuses, three functions that reach it and one that
compiles; the first caller comes before the helper in the file."""


def restock(level: int) -> int:
    return clamp(level + 5)


def clamp(level: int) -> int:
    limits = {0: 20}
    return level


def sell(level: int) -> int:
    return clamp(level - 1)


def simulate(start: int, days: int) -> int:
    level = start
    for _ in range(days):
        level = sell(level)
    return level


def cost(level: int) -> float:
    return 0.5 * level
