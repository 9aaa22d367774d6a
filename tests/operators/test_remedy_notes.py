"""The note on a refused chained comparison: the chain written with the
model's own operands as single comparisons joined by `and`, a form that
compiles and, run as Python, does what the chain does. An operand the chain
shares that is more than a name, a constant or an attribute is assigned to a
variable the function does not use first, so that it is evaluated once."""

import copy
import itertools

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


# Where the code before the statement does not run once each time the chain is
# evaluated, an assignment made there would change what the code does: the
# note says where it goes instead.
GUARDED = ("'{}' is evaluated only when {}: make the assignment only then, under an 'if' that tests this, not before "
           "the statement.")
IN_TEST = "In that test, '{}' is evaluated only when {}: {} only then, under an 'if' that tests this."
LOOP = ("'{}' is evaluated before every pass of its 'while' loop: {} inside the loop, not before it, writing the loop "
        "as 'while True:' and, at the top of its body, {}.")
LOOP_TEST_WORDS = "the loop's test, which ends the loop with 'break' where it fails"
ELIF = ("'{}' is evaluated only when the tests before its 'elif' fail: {} in that branch, not before the 'if' "
        "statement, writing the 'elif' as 'else:' with {} in it.")
CONDITIONAL = ("A comparison compares two values: write the chain as single comparisons joined by 'and', with each "
               "operand evaluated once and in the chain's order ('{}' only when the comparisons before it hold).")
POPPED = "0 < xs.pop() < 5"
POPPED_FORM = ASSIGNED.format("'v = xs.pop()' followed by '0 < v and v < 5'")


def placed(*sentences):
    return " ".join(sentences)


# Every list of up to three items drawn from values below, inside and above the
# chain's range, and small numbers for the other parameters: the chain is
# evaluated on some inputs and not on others, and loops end on each item.
LISTS = [list(items) for n in range(4) for items in itertools.product([0, 3, 7], repeat=n)]
NUMBERS = range(-2, 3)
X_LISTS = [(x, xs) for x in NUMBERS for xs in LISTS]
X_Y_LISTS = [(x, y, xs) for x in NUMBERS for y in NUMBERS for xs in LISTS]
ONLY_LISTS = [(xs,) for xs in LISTS]


def outcome(func, args):
    """What a call does, run as Python: its result (or the IndexError of a
    pop from an empty list) and its arguments after it."""
    args = copy.deepcopy(args)
    try:
        result = ("returned", func(*args))
    except IndexError:
        result = ("raised", IndexError)
    return result, args


@pytest.mark.parametrize(("func", "note", "remedy", "inputs"), [
    (m.popped_after_and, placed(POPPED_FORM, GUARDED.format(POPPED, "'x > 0' holds")), m.popped_after_and_remedy,
     X_LISTS),
    (m.popped_after_or, placed(POPPED_FORM, GUARDED.format(POPPED, "'x > 0' does not hold")),
     m.popped_after_or_remedy, X_LISTS),
    (m.popped_after_two, placed(POPPED_FORM, GUARDED.format(POPPED, "'x > 0 and y > 0' holds")),
     m.popped_after_two_remedy, X_Y_LISTS),
    (m.popped_in_or_and, placed(POPPED_FORM, GUARDED.format(POPPED, "'x > 0' does not hold and 'y > 0' holds")),
     m.popped_in_or_and_remedy, X_Y_LISTS),
    (m.popped_in_branch, placed(POPPED_FORM, GUARDED.format(POPPED, "'x > 0' holds")), m.popped_in_branch_remedy,
     X_LISTS),
    (m.popped_in_other_branch, placed(POPPED_FORM, GUARDED.format(POPPED, "'x > 0' does not hold")),
     m.popped_in_other_branch_remedy, X_LISTS),
    # The test of a conditional expression in a branch of another.
    (m.popped_in_nested_test, placed(POPPED_FORM, GUARDED.format(POPPED, "'x > 0' does not hold")),
     m.popped_in_nested_test_remedy, X_LISTS),
    (m.popped_while, placed(POPPED_FORM, LOOP.format(
        POPPED, "make the assignment", "'v = xs.pop()' followed by 'if not (0 < v and v < 5): break'")),
     m.popped_while_remedy, ONLY_LISTS),
    (m.popped_while_else, placed(POPPED_FORM, LOOP.format(
        POPPED, "make the assignment", "'v = xs.pop()' followed by 'if not (0 < v and v < 5): break' (the "
        "statements of the loop's 'else' go before that 'break')")),
     m.popped_while_else_remedy, ONLY_LISTS),
    (m.length_below_popped_while, placed(
        ASSIGNED.format("'v = len(xs)' followed by 'w = xs.pop()' followed by 'v < w and w < 10'"),
        LOOP.format("len(xs) < xs.pop() < 10", "make the assignments",
                    "'v = len(xs)' followed by 'w = xs.pop()' followed by 'if not (v < w and w < 10): break'")),
     m.length_below_popped_while_remedy, ONLY_LISTS),
    # The rest of the loop's test is written with the chain's comparisons.
    (m.popped_first_in_while, placed(POPPED_FORM, LOOP.format(
        POPPED, "make the assignment", "'v = xs.pop()' followed by 'if not (0 < v and v < 5 and n < 2): break'")),
     m.popped_first_in_while_remedy, ONLY_LISTS),
    # The negation of a test that is a negation is the test it negates.
    (m.popped_while_not, placed(POPPED_FORM, LOOP.format(
        POPPED, "make the assignment", "'v = xs.pop()' followed by 'if 0 < v and v < 5: break'")),
     m.popped_while_not_remedy, ONLY_LISTS),
    (m.popped_while_after_and, placed(
        POPPED_FORM, LOOP.format(POPPED, "make the assignment", LOOP_TEST_WORDS),
        IN_TEST.format(POPPED, "'n < 2' holds", "make the assignment")),
     m.popped_while_after_and_remedy, ONLY_LISTS),
    (m.popped_third_while, placed(
        CONDITIONAL.format("xs.pop()"),
        LOOP.format("a < b < xs.pop() < 5", "make the assignments",
                    "the assignments followed by the loop's test, which ends the loop with 'break' where it fails")),
     m.popped_third_while_remedy, X_Y_LISTS),
    (m.popped_elif, placed(POPPED_FORM, ELIF.format(
        POPPED, "make the assignment", "'v = xs.pop()' followed by 'if 0 < v and v < 5:'")),
     m.popped_elif_remedy, X_LISTS),
    (m.popped_elif_after_and, placed(
        POPPED_FORM, ELIF.format(POPPED, "make the assignment", "the test as an 'if'"),
        IN_TEST.format(POPPED, "'y > 0' holds", "make the assignment")),
     m.popped_elif_after_and_remedy, X_Y_LISTS),
    # Where the code before the statement runs once each time the chain does,
    # the note is the one of a chain in a return.
    (m.popped_in_else_block, POPPED_FORM, m.popped_in_else_block_remedy, X_LISTS),
    (m.popped_in_loop_body, POPPED_FORM, m.popped_in_loop_body_remedy, X_LISTS),
], ids=["after-and", "after-or", "after-two", "or-and", "branch", "other-branch", "nested-test", "while",
        "while-else", "while-two-assigned", "while-first", "while-not", "while-after-and", "while-third", "elif",
        "elif-after-and", "else-block", "loop-body"])
def test_a_chain_is_written_where_it_is_evaluated(refused, func, note, remedy, inputs):
    exc = refused(func)
    assert str(exc).splitlines()[0].endswith(": Only single comparison supported")
    assert exc.__notes__[:-1] == [note]
    Program().compile(remedy)
    for args in inputs:
        assert outcome(func, args) == outcome(remedy, args), args


@pytest.mark.parametrize(("func", "assigned_before"), [
    (m.popped_after_and, m.popped_after_and_assigned_before),
    (m.popped_in_branch, m.popped_in_branch_assigned_before),
    (m.popped_elif, m.popped_elif_assigned_before),
], ids=["after-and", "branch", "elif"])
def test_the_assignment_before_the_statement_would_change_what_the_code_does(func, assigned_before):
    # The inputs above hold cases where the chain is not evaluated: there the
    # form of a chain in a return pops an item the original leaves.
    Program().compile(assigned_before)
    assert any(outcome(func, args) != outcome(assigned_before, args) for args in X_LISTS)


def test_an_operand_the_front_end_refuses_is_refused_first_with_its_own_note(refused, written_as_noted):
    # The pop's note gives a form that compiles; the chain left with the item
    # is refused with a note whose form compiles in turn.
    exc = refused(m.popped_at_popped_in_range)
    assert str(exc).splitlines()[0].endswith(": list.pop() takes no arguments (index variant is not supported)")
    [pop_note] = exc.__notes__[:-1]
    assert pop_note.startswith("list.pop() takes the last item, as in xs.pop(). To take the item at index ys.pop(), "
                               "assign the index first, as in 'i = ys.pop()'")
    written_as_noted(pop_note, m.popped_at_popped_in_range_taken)
    exc = refused(m.popped_at_popped_in_range_taken)
    assert exc.__notes__[:-1] == [CHAINED.format("0 < item and item < 5")]
    Program().compile(m.popped_at_popped_in_range_remedy)
    for args in [(xs, ys) for xs in LISTS for ys in [[], [0], [1, -1], [5], [-4]]]:
        assert outcome(m.popped_at_popped_in_range, args) == outcome(m.popped_at_popped_in_range_remedy, args), args
