"""Definite assignment of hand-written initialisers compiled by the driver."""

import pytest

from .compile_helpers import Unit, shape
from .models import init_models as m
from .models import wide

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


def test_more_than_64_fields():
    blocks, _ = Unit(wide.Wide).compile_init(wide.Wide)
    [(label, _, _, live, instrs)] = shape(blocks)
    stores = [ops for op, ops in instrs if op == "STORE_FIELD"]
    assert [field for _, field, _ in stores] == list(range(70))


def compile_base_body(body):
    """`body` compiled as Top's initialiser running for a Bottom receiver."""
    unit = Unit(m.Bottom)
    return unit.compile(body, "Bottom.__init__@Top", receiver=unit.classes.make_object_type(m.Bottom))


def test_base_body_for_a_subclass_receiver():
    blocks, temps = compile_base_body(m.Top.__init__)
    assert temps[0]["instance_type"] == "Bottom"
    assert blocks["guarantees_return"] is True


@pytest.mark.parametrize("body, line, message", [
    (m.top_body_touching_c, 3, "Top.__init__ touches 'self.c', a field of the subclass 'Bottom'."),
    (m.top_body_escaping, 4, "'self' may not be passed around or have methods called on it inside Top.__init__ "
                             "when it runs for a 'Bottom' (the subclass's fields are not assigned yet)."),
    (m.top_body_missing_a, 2, "__init__ may return without assigning field(s): a."),
])
def test_base_body_refusals(body, line, message):
    with pytest.raises(ValueError) as exc:
        compile_base_body(body)
    assert str(exc.value).split("\n")[0] == f"In function 'Bottom.__init__@Top' ({FILE}), line {line}: {message}"
