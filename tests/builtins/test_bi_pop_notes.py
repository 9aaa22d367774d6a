"""The note on a refused list.pop() with an index: how to take that item
instead, with the model's own list and index, in forms that compile. Only an
index that is one integer gets it."""

import pytest

import bi_models_pop as m
from kestrix.program import Program

POP = "list.pop() takes no arguments (index variant is not supported)"
AT_INDEX = ("list.pop() takes the last item, as in {0}.pop(). To take the item at index {1}, read it as {0}[{1}], "
            "then rebuild the list without it: append the other items to a new list in a loop over "
            "range(len({0})), and call {0}.clear() and {0}.extend() with the new list. To take items from the front "
            "one by one, keep the list in reverse order and take each from the end with {0}.pop().")
LAST = "list.pop() takes the last item when given no index: write {0}.pop()."


@pytest.mark.parametrize(("func", "note", "remedies"), [
    (m.pop_front, AT_INDEX.format("xs", "0"), [m.pop_front_remedy, m.pop_from_the_end]),
    (m.pop_at, AT_INDEX.format("xs", "i"), [m.pop_at_remedy, m.pop_from_the_end]),
    (m.pop_half, AT_INDEX.format("xs", "n // 2"), [m.pop_half_remedy, m.pop_from_the_end]),
    (m.pop_field, AT_INDEX.format("q.items", "0"), [m.pop_field_remedy]),
    (m.pop_last, LAST.format("xs"), [m.pop_from_the_end]),
])
def test_pop_with_an_index_is_refused_with_what_to_write_instead(refused, func, note, remedies):
    exc = refused(func)
    assert str(exc).splitlines()[0].endswith(": " + POP)
    assert exc.__notes__[:-1] == [note]
    for remedy in remedies:
        Program().compile(remedy)


@pytest.mark.parametrize("func", [
    m.pop_float, m.pop_float_variable,
    # Two arguments or a keyword Python's list.pop() refuses too, and a starred
    # argument may hold any number of them: there is no one index to read.
    m.pop_two_arguments, m.pop_starred, m.pop_front_keyword,
], ids=["float", "float-variable", "two-arguments", "starred", "keyword"])
def test_pop_with_what_is_no_integer_index_is_refused_without_a_note(refused, func):
    exc = refused(func)
    assert str(exc).splitlines()[0].endswith(": " + POP)
    assert exc.__notes__[:-1] == []


def test_a_mapping_of_keywords_is_refused_first_and_without_the_note(refused):
    exc = refused(m.pop_mapping)
    assert "'list.pop()' does not support **kwargs" in str(exc)
    assert len(exc.__notes__) == 1
