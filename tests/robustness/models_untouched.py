"""A model whose text a request reads for the first time: the tests of the
signal handlers a request leaves as they are copy this file's text to a new
file, a line cache entry or a loader's module before each request, and
compile the copy."""


def helper(x: int) -> int:
    y = x * 3
    return y - 1


def step(x: int) -> int:
    return helper(x) + 1


# Refused at its signature, before its body is read: the refusal's note, which
# places it at its `def` line, is what reads its text.
def refused(x: str) -> int:
    return 1
