"""The note on a refused chained comparison: the chain written with the
model's own operands as single comparisons joined by `and`, a form that
compiles and, run as Python, does what the chain does. An operand the chain
shares that is more than a name, a constant or an attribute is assigned to a
variable the function does not use first, so that it is evaluated once."""

import copy

import pytest

from kestrix.program import Program

from . import models_remedies as m

CHAINED = "A comparison compares two values: write the chain as single comparisons joined by 'and', as in '{}'."
ASSIGNED = ("A comparison compares two values: write the chain as single comparisons joined by 'and', with each "
            "operand evaluated once and in the chain's order, as in {}.")


@pytest.mark.parametrize(("func", "note", "remedy", "calls"), [
    (m.in_range, CHAINED.format("lo <= x and x < hi"), m.in_range_remedy, [(1, 2, 3), (3, 2, 1)]),
    (m.all_equal, CHAINED.format("a == b and b == c"), m.all_equal_remedy, [(1, 1, 1), (1, 1, 2)]),
    (m.increasing, CHAINED.format("a < b and b < c and c < d"), m.increasing_remedy, [(1, 2, 3, 4)]),
    (m.field_in_range, CHAINED.format("0 < c.box.x and c.box.x < 5"), m.field_in_range_remedy,
     [(m.Crate(m.Box(3)),), (m.Crate(m.Box(7)),)]),
    (m.popped_in_range, ASSIGNED.format("'v = xs.pop()' followed by '0 < v and v < 5'"), m.popped_in_range_remedy,
     [([1, 3],), ([1, 7],), ([9, 0],)]),
    # Names the function uses, a parameter and a variable assigned after the chain, are not taken.
    (m.popped_with_names_taken, ASSIGNED.format("'v1 = xs.pop()' followed by 'v < v1 and v1 < 5'"),
     m.popped_with_names_taken_remedy, [(1, [3]), (1, [0])]),
    # An operand before the one assigned that is more than a name or a constant
    # keeps its turn: len(xs) is read before the pop.
    (m.length_below_popped, ASSIGNED.format("'v = len(xs)' followed by 'w = xs.pop()' followed by 'v < w and w < 10'"),
     m.length_below_popped_remedy, [([1, 3],), ([1, 2, 3],)]),
    (m.between_sums, ASSIGNED.format("'v = lo + 1' followed by 'w = len(xs)' followed by 'v < w and w <= hi * 2'"),
     m.between_sums_remedy, [([1, 2, 3], 1, 2), ([1], 1, 2)]),
    (m.item_in_range, ASSIGNED.format("'v = xs[i]' followed by '-1 < v and v <= 5'"), m.item_in_range_remedy,
     [([4, 6], 0), ([4, 6], 1)]),
], ids=["names", "equalities", "three", "fields", "pop", "names-taken", "order-kept", "call", "item"])
def test_a_chained_comparison_is_refused_with_the_chain_written_as_single_comparisons(refused, func, note, remedy,
                                                                                      calls):
    exc = refused(func)
    assert str(exc).splitlines()[0].endswith(": Only single comparison supported")
    assert exc.__notes__[:-1] == [note]
    Program().compile(remedy)
    for args in calls:
        chained, written = copy.deepcopy(args), copy.deepcopy(args)
        assert func(*chained) == remedy(*written)
        assert chained == written


def test_an_operand_evaluated_only_when_the_comparisons_before_it_hold_is_named_without_a_form(refused):
    # No assignment before the chain keeps the pop from running when a < b fails.
    exc = refused(m.popped_third)
    assert exc.__notes__[:-1] == [
        "A comparison compares two values: write the chain as single comparisons joined by 'and', with each operand "
        "evaluated once and in the chain's order ('xs.pop()' only when the comparisons before it hold)."]
