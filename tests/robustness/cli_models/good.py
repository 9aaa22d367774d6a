def step(x: int) -> int:
    return x + 1
