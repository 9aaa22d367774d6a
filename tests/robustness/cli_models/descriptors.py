"""Method descriptors at module level beside the functions they wrap."""


def scale(x: int) -> int:
    return 2 * x


scale_static = staticmethod(scale)


@classmethod
def make(cls, x: int) -> int:
    return x


@staticmethod
def lone(x: int) -> int:
    return x + 1
