"""A model for the tests of the places where the front end catches an
exception of a class that Python code raises: a function behind a
decorator's wrapper and one behind a callable object whose link to it is a
property, dataclasses compared with == and hashed with deep_hash (their
equality and hashing generated, registered and their annotations evaluated),
a call of an installed helper kept behind a wrapper (inspect.signature reads
its signature), a dataclass whose __len__ is a wrapper (its signature read
the same way), and a refused function whose module's name is no str."""

import functools
import linecache
import sys
from dataclasses import dataclass
from pathlib import Path

from kestrix.modelling import deep_hash

# The installed helpers lie where installed packages lie.
sys.path.insert(0, str(Path(__file__).parent / "installed" / "site-packages"))
try:
    import kx_kept_helpers
finally:
    sys.path.pop(0)


def traced(func):
    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        return func(*args, **kwargs)

    return wrapper


class Linked:
    """A callable object whose link to the function it stands for is read
    through a property: the model's code runs at each lookup of the link."""

    def __init__(self, func):
        self._func = func
        self.__name__ = self.__qualname__ = func.__name__
        self.__module__ = func.__module__

    @property
    def __wrapped__(self):
        return self._func

    def __call__(self, *args):
        return self._func(*args)


@traced
def wrapped(x: int) -> int:
    return x + 1


def _linked(x: int) -> int:
    return x + 2


linked = Linked(_linked)


@dataclass
class Pair:
    a: int
    b: int
    c: float


def same(p: Pair, q: Pair) -> bool:
    return p == q


def hashed(p: Pair) -> int:
    return deep_hash(p)


def kept_helper(x: int) -> int:
    return kx_kept_helpers.scaled(x)


@dataclass
class Sized:
    n: int

    @traced
    def __len__(self) -> int:
        return self.n


def size(s: Sized) -> int:
    return len(s)


@dataclass
class Counter:
    n: int

    def bumped(self) -> int:
        return self.n + 1


def bump(c: Counter) -> int:
    return c.bumped()


def calls_linked(x: int) -> int:
    return linked(x)


class ModuleName:
    """A module's name that is no str: its str() is the model's code."""

    def __str__(self):
        return "kx_catch_named"


NAMED_FILE = "<kx-catch-named>"
NAMED_TEXT = "def misnamed(x: int) -> int:\n    return x + undefined_name  # noqa: F821\n"
linecache.cache[NAMED_FILE] = (len(NAMED_TEXT), None, NAMED_TEXT.splitlines(True), NAMED_FILE)
_named = {"__name__": ModuleName()}
exec(compile(NAMED_TEXT, NAMED_FILE, "exec"), _named)
# A refused function whose refusal names its module.
misnamed = _named["misnamed"]
