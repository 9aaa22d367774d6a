raise RuntimeError("the model fails while it loads")


def step(x: int) -> int:
    return x
