"""The note on a refused list.pop() with an index: how to take that item
instead, with the model's own list and index, in forms that compile and, run
as Python, do what the pop does, wherever the pop stands. Only an index that
is one integer gets it."""

import itertools

import pytest

import bi_models_pop as m
from kestrix.program import Program
from written_out import ELIF_GUARDED_FORM, ELSE_KEPT, GUARDED_FORM, LOOP_GUARDED_FORM, outcome

POP = "list.pop() takes no arguments (index variant is not supported)"
REBUILD = ("rebuild the list without it: append the other items to a new list in a loop over range(len({0})) that "
           "skips index {1}, and call {0}.clear() and {0}.extend() with the new list. To take items from the front "
           "one by one, keep the list in reverse order and take each from the end with {0}.pop().")
AT_INDEX = ("list.pop() takes the last item, as in {0}.pop(). To take the item at index {1}, read it, as in "
            "'item = {0}[{1}]', then " + REBUILD.replace("{1}", "{2}"))
LAST = "list.pop() takes the last item when given no index: write {0}.pop()."


def either(index, list_):
    """The position the rebuild skips for an index that may be negative."""
    return f"{index} (or len({list_}) + {index}, where {index} is negative)"


# Lists of up to three items, some above 3 and some not, and indices into them
# from the front and from the end, past either end too (where the pop and the
# read of the item raise IndexError alike).
LISTS = [list(items) for n in range(4) for items in itertools.product([1, 5], repeat=n)]
INDICES = range(-4, 4)
INDEX_LISTS = [list(items) for n in range(3) for items in itertools.product([0, 1, -1, 3], repeat=n)]


@pytest.mark.parametrize(("func", "note", "remedy", "inputs"), [
    (m.pop_front, AT_INDEX.format("xs", "0", "0"), m.pop_front_remedy, [(xs,) for xs in LISTS]),
    # An index that may be negative: the rebuild skips its position from the front.
    (m.pop_at, AT_INDEX.format("xs", "i", either("i", "xs")), m.pop_at_remedy,
     [(xs, i) for xs in LISTS for i in INDICES]),
    (m.pop_half, AT_INDEX.format("xs", "n // 2", either("n // 2", "xs")), m.pop_half_remedy,
     [(xs, n) for xs in LISTS for n in range(-7, 7)]),
    # An index counted from the end is counted from the front in the rebuild.
    (m.pop_second_last, AT_INDEX.format("xs", "-2", "len(xs) - 2"), m.pop_second_last_remedy,
     [(xs,) for xs in LISTS]),
    (m.pop_field, AT_INDEX.format("q.items", "0", "0"), m.pop_field_remedy, [(m.Queue(xs),) for xs in LISTS]),
    (m.pop_last, LAST.format("xs"), m.pop_from_the_end, [(xs,) for xs in LISTS]),
], ids=["front", "at", "half", "second-last", "field", "last"])
def test_pop_with_an_index_is_refused_with_what_to_write_instead(refused, written_as_noted, func, note, remedy,
                                                                 inputs):
    exc = refused(func)
    assert str(exc).splitlines()[0].endswith(": " + POP)
    assert exc.__notes__[:-1] == [note]
    written_as_noted(note, remedy)
    Program().compile(remedy)
    for args in inputs:
        assert outcome(func, args) == outcome(remedy, args), args
    # Taking items from the end, as the note says to, compiles.
    Program().compile(m.pop_from_the_end)


ASSIGNED = ("list.pop() takes the last item, as in {0}.pop(). To take the item at index {1}, assign the index first, "
            "as in '{2} = {1}', so that it is evaluated once, read the item, as in 'item = {0}[{2}]', then "
            + REBUILD.replace("{1}", either("{2}", "{0}")))
LIST_ASSIGNED = ("list.pop() takes the last item, as in {0}.pop(). To take the item at index {1}, assign the list "
                 "first, as in 'items = {0}', so that it is evaluated once, read the item, as in 'item = items[{1}]', "
                 "then " + REBUILD.format("items", "{1}"))
BOTH_ASSIGNED = ("list.pop() takes the last item, as in {0}.pop(). To take the item at index {1}, assign the list and "
                 "the index first, in this order, as in 'items = {0}' followed by 'i = {1}', so that each is evaluated "
                 "once, read the item, as in 'item = items[i]', then " + REBUILD.format("items", either("i", "items")))
TAKE = "read the item and rebuild the list"
ASSIGN_AND_TAKE = "assign the index, read the item and rebuild the list"
LOOP = ("'{}' is evaluated before every pass of its 'while' loop: {} inside the loop, not before it, writing the loop "
        "as 'while True:' and, at the top of its body, the steps that take the item followed by '{}'{}.")
ELSE = " (the statements of the loop's 'else' go before that 'break')"
ELIF = ("'{}' is evaluated only when the tests before its 'elif' fail: {} in that branch, not before the 'if' "
        "statement, writing the 'elif' as 'else:' with the steps that take the item followed by '{}' in it.")
STEPS = "<the steps that take the item>"
FRONT = AT_INDEX.format("xs", "0", "0")


def block(*lines):
    """Lines of a form as a note shows them, each on a line of its own."""
    return "".join(f"\n    {line}" for line in lines)


def placed(*sentences):
    return " ".join(sentences)


X_LISTS = [(x, xs) for x in range(-1, 2) for xs in LISTS]
ONLY_LISTS = [(xs,) for xs in LISTS]
LISTS_OF_LISTS = [[list(xs) for xs in rows] for n in range(3) for rows in itertools.product(LISTS[:7], repeat=n)]


@pytest.mark.parametrize(("func", "note", "remedy", "inputs"), [
    # An index that calls something is evaluated once, into a name the function does not use.
    (m.pop_at_popped, ASSIGNED.format("xs", "ys.pop()", "i"), m.pop_at_popped_remedy,
     [(xs, ys) for xs in LISTS for ys in INDEX_LISTS]),
    (m.pop_at_popped_names_taken, ASSIGNED.format("xs", "ys.pop()", "j"), m.pop_at_popped_names_taken_remedy,
     [(xs, ys, 2) for xs in LISTS for ys in INDEX_LISTS]),
    # So is a list that calls something, before the index.
    (m.pop_of_popped, LIST_ASSIGNED.format("qs.pop()", "0"), m.pop_of_popped_remedy,
     [(qs,) for qs in LISTS_OF_LISTS]),
    (m.pop_of_popped_at_popped, BOTH_ASSIGNED.format("qs.pop()", "ys.pop()"), m.pop_of_popped_at_popped_remedy,
     [(qs, ys) for qs in LISTS_OF_LISTS[:40] for ys in INDEX_LISTS]),
    (m.pop_front_after_and, placed(FRONT, GUARDED_FORM.format(
        "xs.pop(0)", "'x > 0' holds", TAKE, block("ok = x > 0", "if ok:", f"    {STEPS}", "    ok = item > 3"),
        "ok", "x > 0 and xs.pop(0) > 3")),
     m.pop_front_after_and_remedy, X_LISTS),
    (m.pop_front_after_or, placed(FRONT, GUARDED_FORM.format(
        "xs.pop(0)", "'x > 0' does not hold", TAKE,
        block("ok = x > 0", "if not ok:", f"    {STEPS}", "    ok = item > 3"), "ok", "x > 0 or xs.pop(0) > 3")),
     m.pop_front_after_or_remedy, X_LISTS),
    # The guard reads the list the pop changes: it is not tested again.
    (m.pop_front_after_length, placed(FRONT, GUARDED_FORM.format(
        "xs.pop(0)", "'len(xs) > 1' holds", TAKE,
        block("ok = len(xs) > 1", "if ok:", f"    {STEPS}", "    ok = item > 3"), "ok", "len(xs) > 1 and xs.pop(0) > 3")),
     m.pop_front_after_length_remedy, ONLY_LISTS),
    (m.pop_front_or_and, placed(FRONT, GUARDED_FORM.format(
        "xs.pop(0)", "'x > 0' does not hold and 'len(xs) > 0' holds", TAKE,
        block("ok = x > 0", "if not ok:", "    ok = len(xs) > 0", "    if ok:", f"        {STEPS}",
              "        ok = item > 3"), "ok", "x > 0 or (len(xs) > 0 and xs.pop(0) > 3)")),
     m.pop_front_or_and_remedy, X_LISTS),
    # In a branch of a conditional expression, the item the branch reads after
    # the `if` is assigned a value of its type first.
    (m.pop_front_in_branch, placed(FRONT, GUARDED_FORM.format(
        "xs.pop(0)", "'len(xs) > 0' holds", TAKE, block("ok = len(xs) > 0", "item = 0", "if ok:", f"    {STEPS}"),
        "item if ok else -1", "xs.pop(0) if len(xs) > 0 else -1")),
     m.pop_front_in_branch_remedy, ONLY_LISTS),
    (m.pop_at_in_other_branch, placed(
        AT_INDEX.format("xs", "i", either("i", "xs")), GUARDED_FORM.format(
            "xs.pop(i)", "'len(xs) == 0' does not hold", TAKE,
            block("ok = len(xs) == 0", "item = 0.0", "if not ok:", f"    {STEPS}"), "-1.0 if ok else item * 2.0",
            "-1.0 if len(xs) == 0 else xs.pop(i) * 2.0")),
     m.pop_at_in_other_branch_remedy, [([float(x) for x in xs], i) for xs in LISTS for i in INDICES]),
    # A pop that a chain compares: the form writes the chain as single comparisons.
    (m.pop_front_in_range_after_and, placed(FRONT, GUARDED_FORM.format(
        "xs.pop(0)", "'x > 0' holds", TAKE,
        block("ok = x > 0", "if ok:", f"    {STEPS}", "    ok = 0 < item and item < 5"), "ok",
        "x > 0 and 0 < xs.pop(0) < 5")),
     m.pop_front_in_range_after_and_remedy, X_LISTS),
    (m.pop_front_while, placed(FRONT, LOOP.format("xs.pop(0)", TAKE, "if not item > 3: break", "")),
     m.pop_front_while_remedy, ONLY_LISTS),
    (m.pop_at_popped_while, placed(ASSIGNED.format("xs", "ys.pop()", "i"), LOOP.format(
        "xs.pop(ys.pop())", ASSIGN_AND_TAKE, "if not item > 3: break", "")),
     m.pop_at_popped_while_remedy, [(xs, ys) for xs in LISTS for ys in INDEX_LISTS]),
    (m.pop_front_while_else, placed(FRONT, LOOP.format("xs.pop(0)", TAKE, "if not item > 3: break", ELSE)),
     m.pop_front_while_else_remedy, ONLY_LISTS),
    (m.pop_front_while_else_break, placed(FRONT, LOOP.format("xs.pop(0)", TAKE, "if not item > 3: break", ELSE_KEPT)),
     m.pop_front_while_else_break_remedy, [(xs, rounds) for xs in LISTS for rounds in range(3)]),
    (m.pop_front_while_after_length, placed(FRONT, LOOP_GUARDED_FORM.format(
        "xs.pop(0)", "'len(xs) > 1' holds", TAKE,
        block("ok = len(xs) > 1", "if ok:", f"    {STEPS}", "    ok = item > 3", "if not ok:", "    break"))),
     m.pop_front_while_after_length_remedy, ONLY_LISTS),
    (m.pop_front_elif, placed(FRONT, ELIF.format("xs.pop(0)", TAKE, "if item > 3:")),
     m.pop_front_elif_remedy, X_LISTS),
    (m.pop_front_elif_after_length, placed(FRONT, ELIF_GUARDED_FORM.format(
        "xs.pop(0)", "'len(xs) > 1' holds", TAKE,
        block("ok = len(xs) > 1", "if ok:", f"    {STEPS}", "    ok = item > 3", "if ok:"))),
     m.pop_front_elif_after_length_remedy, X_LISTS),
], ids=["index-popped", "index-names-taken", "list-popped", "list-and-index-popped", "after-and", "after-or",
        "after-length", "or-and", "branch", "other-branch", "in-range-after-and", "while", "while-index-popped",
        "while-else", "while-else-break", "while-after-length", "elif", "elif-after-length"])
def test_pop_with_an_index_is_written_where_it_is_evaluated(refused, written_as_noted, func, note, remedy, inputs):
    exc = refused(func)
    assert str(exc).splitlines()[0].endswith(": " + POP)
    assert exc.__notes__[:-1] == [note]
    written_as_noted(note, remedy)
    Program().compile(remedy)
    for args in inputs:
        assert outcome(func, args) == outcome(remedy, args), args


def test_an_index_the_front_end_refuses_is_refused_first_with_its_own_note(refused):
    # The pop of the index is refused, with its own note, before the pop of
    # the list it indexes.
    exc = refused(m.pop_at_popped_index_refused)
    assert str(exc).splitlines()[0].endswith(": " + POP)
    assert exc.__notes__[:-1] == [AT_INDEX.format("ys", "0", "0")]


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
