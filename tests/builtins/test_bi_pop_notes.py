"""The note on a refused list.pop() with an index: how to take that item
instead, with the model's own list and index, in forms that compile. Only an
index that is one integer gets it."""

import copy
import itertools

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


AT_INDEX_ASSIGNED = (
    "list.pop() takes the last item, as in {0}.pop(). To take the item at index {1}, assign the index first, as in "
    "'{2} = {1}', so that it is evaluated once, read the item as {0}[{2}], then rebuild the list without it: append "
    "the other items to a new list in a loop over range(len({0})), and call {0}.clear() and {0}.extend() with the "
    "new list. To take items from the front one by one, keep the list in reverse order and take each from the end "
    "with {0}.pop().")
TAKE = "read the item and rebuild the list"
ASSIGN_AND_TAKE = "assign the index, read the item and rebuild the list"
GUARDED = "'{}' is evaluated only when {}: {} only then, under an 'if' that tests this, not before the statement."
LOOP = ("'{}' is evaluated before every pass of its 'while' loop: {} inside the loop, not before it, writing the loop "
        "as 'while True:' and, at the top of its body, the steps that take the item followed by the loop's test, "
        "which ends the loop with 'break' where it fails.")
ELIF = ("'{}' is evaluated only when the tests before its 'elif' fail: {} in that branch, not before the 'if' "
        "statement, writing the 'elif' as 'else:' with the steps that take the item followed by the test as an 'if' "
        "in it.")

# Lists of up to three items, some above 3 and some not, and lists of indices
# into them (an index past the end is refused alike by both forms).
LISTS = [list(items) for n in range(4) for items in itertools.product([1, 5], repeat=n)]
INDICES = [list(items) for n in range(3) for items in itertools.product([0, 1, 3], repeat=n)]


def outcome(func, args):
    """What a call does, run as Python: its result (or the IndexError of a pop
    or a read past the end) and its arguments after it."""
    args = copy.deepcopy(args)
    try:
        result = ("returned", func(*args))
    except IndexError:
        result = ("raised", IndexError)
    return result, args


@pytest.mark.parametrize(("func", "note", "remedy", "inputs"), [
    # An index that calls something is evaluated once, into a name the function does not use.
    (m.pop_at_popped, AT_INDEX_ASSIGNED.format("xs", "ys.pop()", "i"), m.pop_at_popped_remedy,
     [(xs, ys) for xs in LISTS for ys in INDICES]),
    (m.pop_at_popped_names_taken, AT_INDEX_ASSIGNED.format("xs", "ys.pop()", "j"), m.pop_at_popped_names_taken_remedy,
     [(xs, ys, 2) for xs in LISTS for ys in INDICES]),
    (m.pop_front_after_and, " ".join([AT_INDEX.format("xs", "0"), GUARDED.format("xs.pop(0)", "'x > 0' holds", TAKE)]),
     m.pop_front_after_and_remedy, [(x, xs) for x in range(-1, 2) for xs in LISTS]),
    (m.pop_front_while, " ".join([AT_INDEX.format("xs", "0"), LOOP.format("xs.pop(0)", TAKE)]),
     m.pop_front_while_remedy, [(xs,) for xs in LISTS]),
    (m.pop_at_popped_while, " ".join([AT_INDEX_ASSIGNED.format("xs", "ys.pop()", "i"),
                                      LOOP.format("xs.pop(ys.pop())", ASSIGN_AND_TAKE)]),
     m.pop_at_popped_while_remedy, [(xs, ys) for xs in LISTS for ys in INDICES]),
    (m.pop_front_elif, " ".join([AT_INDEX.format("xs", "0"), ELIF.format("xs.pop(0)", TAKE)]),
     m.pop_front_elif_remedy, [(x, xs) for x in range(-1, 2) for xs in LISTS]),
], ids=["index-popped", "index-names-taken", "after-and", "while", "while-index-popped", "elif"])
def test_pop_with_an_index_is_written_where_it_is_evaluated(refused, func, note, remedy, inputs):
    exc = refused(func)
    assert str(exc).splitlines()[0].endswith(": " + POP)
    assert exc.__notes__[:-1] == [note]
    Program().compile(remedy)
    for args in inputs:
        assert outcome(func, args) == outcome(remedy, args), args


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


def test_an_index_the_front_end_refuses_is_refused_first_with_its_own_note(refused):
    # The pop of the index is refused, with its own note, before the pop of
    # the list it indexes.
    exc = refused(m.pop_at_popped_index_refused)
    assert str(exc).splitlines()[0].endswith(": " + POP)
    assert exc.__notes__[:-1] == [AT_INDEX.format("ys", "0")]
