"""Text that the tests make into code with exec, registered in the line cache
under a name of their own: its functions have no module file, and compile."""


def scaled(x: int) -> int:
    return x * 2


def caller(x: int) -> int:
    return scaled(x) + 1
