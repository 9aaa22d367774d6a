"""Local annotations that name what the module binds, shadows or lacks."""

Count = int
bool = int  # noqa: A001 - shadows the built-in on purpose


def locals_by_name(n: int) -> int:
    a: Count = 0
    b: bool = 0
    c: float = 0.0
    d: Nowhere = 0  # noqa: F821
    return n
