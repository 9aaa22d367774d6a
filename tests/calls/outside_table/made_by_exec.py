"""Text that the tests make into code with exec, registered in the line cache
under a name of their own: its functions have no module file."""


def helper(x: int) -> int:
    return x + undefined_name  # noqa: F821


def caller(x: int) -> int:
    return helper(x) + 1
