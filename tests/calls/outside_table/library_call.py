"""Text that the tests make into code with exec: a function that calls a
library function, which is refused."""

import os


def pid_plus(x: int) -> int:
    return os.getpid() + x
