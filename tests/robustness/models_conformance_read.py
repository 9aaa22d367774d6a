"""A class whose property, which conforms() reads while it decides an
implements() test, reads the syntax tree of a function (`PIPED`, set by the
test) through the front end, which reads the function's text."""

from dataclasses import dataclass
from typing import Protocol

from kestrix.interpreter.ast_extraction import extract_function_ast
from kestrix.modelling import implements

PIPED = None


class Sized(Protocol):
    def size(self) -> int: ...


class SizedByReading(type):
    @property
    def size(cls):
        return extract_function_ast(PIPED)


@dataclass
class Box(metaclass=SizedByReading):
    count: int


def sized(b: Box) -> int:
    if implements(b, Sized):
        return 1
    return 0
