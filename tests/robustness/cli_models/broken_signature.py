def step(x: int) -> int:
    return x


step.__signature__ = 42
