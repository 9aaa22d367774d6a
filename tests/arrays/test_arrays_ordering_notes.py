"""The note on a refused ordering of an array: the loops over its items and
the comparison of items in their body, written with the model's own
operands, a form that compiles."""

import pytest

import arrays_models_ordering as m
from kestrix.program import Program

NOTE = ("An array is not compared with <, <=, > or >= as a whole: compare its items one at a time in a loop, as in "
        "{0} with '{1}' in its body (to tell whether it holds for every item, as np.all would, set 'ok = True' "
        "before the loop and write 'ok = ok and {1}' in it).")
F64 = "Object(KX!NDArray[float64, rank=1])"
GRID = "Object(KX!NDArray[float64, rank=2])"
TYPES = "Ordering requires both operands to be the same orderable object type, got {}"
CLASSES = "Ordering of objects requires both operands to be the same user class, got {}"
GRID_LOOPS = "'for i in range({0}.shape[0]):', and inside it 'for j in range({0}.shape[1]):'"


@pytest.mark.parametrize(("func", "refusal", "loops", "items", "remedy"), [
    (m.all_positive, TYPES.format(f"{F64} and Float"), "'for i in range(len(a)):'", "a[i] > 0.0",
     m.all_positive_remedy),
    (m.any_not_positive, TYPES.format("Int and Object(KX!NDArray[int64, rank=1])"), "'for i in range(len(a)):'",
     "0 >= a[i]", m.any_not_positive_remedy),
    (m.below, CLASSES.format(f"{F64} and {F64}"), "'for i in range(len(a)):'", "a[i] < b[i]", m.below_remedy),
    (m.at_least_list, TYPES.format(f"{F64} and list[Float]"), "'for i in range(len(a)):'", "a[i] >= xs[i]",
     m.at_least_list_remedy),
    (m.grid_positive, TYPES.format(f"{GRID} and Float"), GRID_LOOPS.format("g"), "g[i, j] > 0.0",
     m.grid_positive_remedy),
    (m.grid_below_row, CLASSES.format(f"{F64} and {GRID}"), GRID_LOOPS.format("g"), "row[j] > g[i, j]",
     m.grid_below_row_remedy),
    (m.indexed_by_i, TYPES.format(f"{F64} and Float"), "'for j in range(len(a)):'", "a[j] > i",
     m.indexed_by_i_remedy),
])
def test_an_ordering_of_an_array_is_refused_with_the_loop_over_its_items(refused, func, refusal, loops, items,
                                                                          remedy):
    exc = refused(func)
    assert str(exc).splitlines()[0].endswith(": " + refusal)
    assert exc.__notes__[:-1] == [NOTE.format(loops, items)]
    Program().compile(remedy)
