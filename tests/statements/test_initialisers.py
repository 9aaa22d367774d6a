"""Field writes inside and outside a hand-written initialiser."""

import pytest

from . import models_init as m
from .conftest import assert_refused, compile_function, display

FINAL = "Cannot assign to Final field '{}' of class '{}': Final fields are assigned at construction and never rebound."


def test_initialiser_assigns_its_final_field_on_self():
    c = compile_function(m.Box.__init__, m.Box)
    assert c.ops() == ["STORE_FIELD", "LOAD_CONST", "STORE_FIELD", "RETURN"]
    assert c.instructions[0] == {"op": "STORE_FIELD", "obj_temp": 0, "field_index": 0, "temp": 1}
    assert display(c, c.instructions[1]["temp"]) == "Float"


@pytest.mark.parametrize(
    "owner, method, message",
    [
        (m.Box, m.Box.grow, FINAL.format("size", "Box")),
        (m.Fixed, m.Fixed.reset, "Cannot assign to field 'value' of a const object."),
        # The construction exemption covers Final fields only: a const class's
        # objects are never built by a hand-written initialiser.
        (m.Fixed, m.Fixed.__init__, "Cannot assign to field 'value' of a const object."),
        (m.Pair, m.Pair.__init__, FINAL.format("left", "Pair")),
        # Each statement of an initialiser is marked for the definite-assignment
        # pass, which sees the second write.
        (m.Twice, m.Twice.__init__,
         "Final field 'self.size' may be assigned more than once in __init__ (e.g. inside a loop or on more than one "
         "path)."),
    ],
)
def test_refusals(owner, method, message):
    assert_refused(method, message, owner)
