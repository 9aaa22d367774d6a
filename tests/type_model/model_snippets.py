def halve(x: int) -> int:
    y = x // 2
    return y
