"""The note on a return of one value where the signature expects several:
when that value gives as many values as expected, unpack them into
variables and return those (a form that compiles); no note otherwise."""

import pytest

from kestrix.program import Program

from . import models_return_notes as m
from .conftest import assert_refused

COUNT = "Return statement has {} value(s) but function signature expects {} return value(s)."
UNPACK = ("'{0}' gives {1} values, and a return statement returns the values it lists: unpack them into variables "
          "and return those, as in '{2} = {0}' followed by 'return {2}'.")


@pytest.mark.parametrize(("func", "expected", "note", "remedy"), [
    (m.pair_returned, 2, UNPACK.format("pair(xs)", 2, "a, b"), m.pair_returned_remedy),
    (m.names_in_use, 2, UNPACK.format("pair(a)", 2, "c, d"), m.names_in_use_remedy),
    (m.triple_returned, 3, UNPACK.format("triple(xs)", 3, "a, b, c"), m.triple_returned_remedy),
    (m.method_returned, 2, UNPACK.format("s.bounds()", 2, "a, b"), m.method_returned_remedy),
    (m.one_value_for_two, 2, None, None),
    (m.three_values_for_two, 2, None, None),
    (m.unknown_value_for_two, 2, None, None),
], ids=lambda v: getattr(v, "__name__", None))
def test_a_return_of_one_value_for_several_is_refused_with_the_unpacking_when_the_value_gives_them(
        refused, func, expected, note, remedy):
    assert_refused(func, COUNT.format(1, expected))
    exc = refused(func)
    assert str(exc).splitlines()[0].endswith(": " + COUNT.format(1, expected))
    assert exc.__notes__[:-1] == ([note] if note else [])
    if remedy:
        Program().compile(remedy)
