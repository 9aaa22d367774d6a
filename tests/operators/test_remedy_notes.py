"""The note on a refused chained comparison: the chain written with the
model's own operands as single comparisons joined by `and`, a form that
compiles."""

import pytest

from kestrix.program import Program

from . import models_remedies as m

CHAINED = "A comparison compares two values: write the chain as single comparisons joined by 'and', as in '{}'."


@pytest.mark.parametrize(("func", "chain", "remedy"), [
    (m.in_range, "lo <= x and x < hi", m.in_range_remedy),
    (m.all_equal, "a == b and b == c", m.all_equal_remedy),
    (m.increasing, "a < b and b < c and c < d", m.increasing_remedy),
    (m.between_sums, "lo + 1 < len(xs) and len(xs) <= hi * 2", m.between_sums_remedy),
])
def test_a_chained_comparison_is_refused_with_the_chain_written_as_single_comparisons(refused, func, chain, remedy):
    exc = refused(func)
    assert str(exc).splitlines()[0].endswith(": Only single comparison supported")
    assert exc.__notes__[:-1] == [CHAINED.format(chain)]
    Program().compile(remedy)
