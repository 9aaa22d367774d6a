"""Morvel functions whose statements open scopes at known lines."""


def loops(n: int) -> int:
    total = 0
    if n > 0:
        total = 1
    else:
        total = 2
    while n > 0:
        n = n - 1
    return total
