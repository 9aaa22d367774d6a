"""Functions the command line does not take on its own: a parameter without
an annotation, no annotation at all, a lambda, a private helper."""


def forgot(x, y: int) -> int:
    return y


def main():
    return None


shout = lambda x: x  # noqa: E731


def _helper(x: int) -> int:
    return x


def step(x: int) -> int:
    return _helper(x) + 1
