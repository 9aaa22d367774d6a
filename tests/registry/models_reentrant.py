"""A class whose container method, while registration inspects it, registers
classes in the same registry (host code run from inside a registration)."""

import dataclasses
import inspect

REGISTRY = None  # set by the test
ALSO = []  # classes the inspection registers


class _Len:
    """A callable `__len__` whose signature, when first read, registers classes."""

    def __init__(self):
        self.fired = False
        self.__annotations__ = {"return": int}

    @property
    def __signature__(self):
        if not self.fired:
            self.fired = True
            REGISTRY.add_dataclasses(list(ALSO))
        return inspect.Signature([inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)],
                                 return_annotation=int)

    def __call__(self, obj) -> int:
        return 0


@dataclasses.dataclass
class Sneaky:
    n: int
    __len__ = _Len()


def _other_sneaky():
    @dataclasses.dataclass
    class Sneaky:
        m: float

    return Sneaky


OtherSneaky = _other_sneaky()
