"""Definite assignment of hand-written initialisers compiled by the driver."""

import pytest

from tests.context.compile_helpers import Unit, shape
from tests.context.models import init_models as m

FILE = m.__file__


def test_every_field_assigned():
    blocks, temps = Unit(m.Pair).compile_init(m.Pair)
    assert shape(blocks) == [("entry", [], False, True,
                              [("STORE_FIELD", [0, 0, 1]), ("STORE_FIELD", [0, 1, 2]), ("RETURN", [])])]
    assert temps[0]["instance_type"] == "Pair" and temps[0]["storage_class"] == "parameter"


def test_class_without_fields_lets_the_receiver_go():
    blocks, _ = Unit(m.NoFields).compile_init(m.NoFields)
    assert shape(blocks)[0][4] == [("MOVE", [0, 1]), ("RETURN", [])]


@pytest.mark.parametrize(
    "cls, line, message, context",
    [
        (m.OnlyA, 2, "__init__ may return without assigning field(s): b.",
         ["  Line 1: def __init__(self, a: int) -> None:", "  Line 2:     self.a = a"]),
        (m.EmptyInit, 2, "__init__ may return without assigning field(s): a, b.",
         ["  Line 1: def __init__(self) -> None:", "  Line 2:     pass"]),
        (m.ReadEarly, 2, "Field 'self.a' may be read before it is assigned in __init__.",
         ["  Line 1: def __init__(self, a: int) -> None:", "  Line 2:     self.b = self.a + 1",
          "  Line 3:     self.a = a"]),
        (m.FinalTwice, 4, "Final field 'self.a' may be assigned more than once in __init__ (e.g. inside a loop "
                          "or on more than one path).",
         ["  Line 1: def __init__(self, a: int) -> None:", "  Line 4:     self.a = a + 1"]),
        (m.Aliased, 3, "'self' escapes __init__ before every field is assigned (unassigned: b). Assign all "
                       "fields before passing 'self' around or calling methods on it.",
         ["  Line 1: def __init__(self, a: int) -> None:", "  Line 3:     other = self",
          "  Line 4:     self.b = 2"]),
        # the receiver is the first parameter, whatever its name
        (m.Renamed, 3, "'self' escapes __init__ before every field is assigned (unassigned: b). Assign all "
                       "fields before passing 'self' around or calling methods on it.",
         ["  Line 1: def __init__(this, a: int) -> None:", "  Line 3:     other = this",
          "  Line 4:     this.b = 2"]),
    ],
)
def test_refusals(cls, line, message, context):
    with pytest.raises(ValueError) as exc:
        Unit(cls).compile_init(cls)
    name = cls.__name__
    assert str(exc.value).split("\n") == [f"In function '{name}.__init__' ({FILE}), line {line}: {message}", *context]


def test_refused_initialiser_leaves_the_registries_usable():
    unit = Unit(m.OnlyA, m.Pair)
    with pytest.raises(ValueError):
        unit.compile_init(m.OnlyA)
    blocks, _ = unit.compile_init(m.Pair)
    assert blocks["guarantees_return"] is True
