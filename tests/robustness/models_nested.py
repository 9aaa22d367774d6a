"""Models whose own code makes requests of the program that is compiling them:
annotations evaluated while a request runs, and a finalizer run by it.

`PROGRAM` is set by the tests to the program under test."""

from dataclasses import dataclass
from enum import Enum, EnumMeta

PROGRAM = None


def bad(x: int) -> int:
    return x[0]


def helper(x: int) -> int:
    return x * 2


@dataclass
class Crate:
    size: int


def packs(c: Crate) -> int:
    return c.size + 1


def compiles_bad_and_catches():
    try:
        PROGRAM.compile(bad)
    except ValueError:
        pass
    return int


def compiles_helper():
    PROGRAM.compile(helper)
    return int


def compiles_packs_and_bad():
    PROGRAM.compile(packs)
    try:
        PROGRAM.compile(bad)
    except ValueError:
        pass
    return int


def reads_the_program():
    assert PROGRAM.compiled_functions() is not None
    return int


class CompilesBadWhenDropped:
    def __del__(self):
        PROGRAM.compile(bad)  # the refusal is the host's "exception ignored"


class CompilesBadWhenDroppedAndCatches:
    def __del__(self):
        try:
            PROGRAM.compile(bad)
        except ValueError:
            pass


def drops(cls):
    cls()
    return int


def entry(x: "compiles_bad_and_catches()") -> int:
    return x + 1


def entry_dropping(x: "drops(CompilesBadWhenDropped)") -> int:
    return x + 1


def entry_dropping_catching(x: "drops(CompilesBadWhenDroppedAndCatches)") -> int:
    return x + 1


def entry_with_helper(x: "compiles_helper()") -> int:
    return helper(x) + 1


def refused_after_helper(x: "compiles_helper()") -> int:
    return x[0]


def entry_with_class(x: "compiles_packs_and_bad()") -> int:
    return x - 1


def entry_reading(x: "reads_the_program()") -> int:
    return x + 3


def queued(x: int) -> int:
    return x - 2


def plain(x: int) -> int:
    return x + 5


class Interrupting:
    """A callable whose lookup of `__code__` (the test of whether it is a
    function) is interrupted, as Ctrl-C taken inside its __getattr__ would be."""

    def __call__(self, x):
        return x

    def __getattr__(self, name):
        if name == "__code__":
            raise KeyboardInterrupt
        raise AttributeError(name)


probe = Interrupting()


def calls_interrupting(x: int) -> int:
    return probe(x)


class InterruptingEnumType(EnumMeta):
    """An enum class whose lookup of `__code__` is interrupted."""

    def __getattr__(cls, name):
        if name == "__code__":
            raise KeyboardInterrupt
        raise AttributeError(name)


class Level(Enum, metaclass=InterruptingEnumType):
    LOW = 1
    HIGH = 2


def makes_level(x: int) -> int:
    return Level(x).value
