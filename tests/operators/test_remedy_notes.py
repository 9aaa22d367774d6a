"""The note on a refused chained comparison: the chain written with the
model's own operands as single comparisons joined by `and`, a form that
compiles and, run as Python, does what the chain does. An operand the chain
shares that is more than a name, a constant or an attribute is assigned to a
variable the function does not use first, so that it is evaluated once."""

import copy
import itertools

import pytest

from kestrix.program import Program
from written_out import ELIF_GUARDED_FORM, ELSE_KEPT, GUARDED_FORM, LOOP_GUARDED_FORM, outcome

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
# note says where it goes instead. Where the chain is evaluated on conditions,
# the note writes the form out: the outcome of each test is kept in a
# variable, assigned once before the code it guards, which may change what the
# test reads (`len(xs) > 0 and xs.pop() ...`).
WORDS = ("assign the outcome of each test to a variable once, before the code it guards, and let the 'if' test that "
         "variable, not the test again, whose outcome that code may change; a variable assigned under the 'if' and "
         "read after it is assigned a value of its type before the 'if'")
GUARDED_WORDS = "'{}' is evaluated only when {}: {} only then, under an 'if', not before the statement: " + WORDS + "."
IN_TEST_WORDS = "In that test, '{}' is evaluated only when {}: {} only then, under an 'if': " + WORDS + "."
LOOP = ("'{}' is evaluated before every pass of its 'while' loop: {} inside the loop, not before it, writing the loop "
        "as 'while True:' and, at the top of its body, {}.")
ELSE_KEPT_AFTER = ("Assign 'ended = False' before the loop, and put the statements of the loop's 'else' after it, "
                   "under 'if ended:', so that a 'break' or 'continue' among them acts on the loop around it, as it "
                   "did.")
ELIF = ("'{}' is evaluated only when the tests before its 'elif' fail: {} in that branch, not before the 'if' "
        "statement, writing the 'elif' as 'else:' with {} in it.")
CONDITIONAL = ("A comparison compares two values: write the chain as single comparisons joined by 'and', with each "
               "operand evaluated once and in the chain's order ('{}' only when the comparisons before it hold).")
ONE = "make the assignment"
POPPED = "0 < xs.pop() < 5"
POPPED_FORM = ASSIGNED.format("'v = xs.pop()' followed by '0 < v and v < 5'")
POPPED_LOOP = "'v = xs.pop()' followed by 'if not (0 < v and v < 5): break'"
LIGHT = "0.0 < weights.pop() <= cap"
LIGHT_FORM = ASSIGNED.format("'v = weights.pop()' followed by '0.0 < v and v <= cap'")


def placed(*sentences):
    return " ".join(sentences)


def block(*lines):
    """Lines of a form as a note shows them, each on a line of its own."""
    return "".join(f"\n    {line}" for line in lines)


# The form where the chain is evaluated only when a test holds (or fails).
AFTER = ["ok = {}", "if {}ok:", "    v = xs.pop()", "    ok = 0 < v and v < 5"]


def after(test, holds=True):
    return block(AFTER[0].format(test), AFTER[1].format("" if holds else "not "), *AFTER[2:])


def in_branch(test, holds=True):
    return block(f"ok = {test}", "v = 0", f"if {'' if holds else 'not '}ok:", "    v = xs.pop()")


LIGHT_AFTER = block("ok = len(weights) > 0", "if ok:", "    v = weights.pop()", "    ok = 0.0 < v and v <= cap",
                    "if not ok:")

# Every list of up to three items drawn from values below, inside and above the
# chain's range, and small numbers for the other parameters: the chain is
# evaluated on some inputs and not on others, and loops end on each item.
LISTS = [list(items) for n in range(4) for items in itertools.product([0, 3, 7], repeat=n)]
NUMBERS = range(-2, 3)
X_LISTS = [(x, xs) for x in NUMBERS for xs in LISTS]
X_Y_LISTS = [(x, y, xs) for x in NUMBERS for y in NUMBERS for xs in LISTS]
ONLY_LISTS = [(xs,) for xs in LISTS]
ROUNDS_LISTS = [(xs, rounds) for rounds in range(4) for xs in LISTS]
# Weights below, at and above the cap, which is one of them.
WEIGHTS = [[float(w) for w in items] for n in range(4) for items in itertools.product([-1, 8, 25, 40], repeat=n)]
WEIGHTS_CAPS = [(ws, cap) for cap in (0.0, 8.0, 25.0) for ws in WEIGHTS]


@pytest.mark.parametrize(("func", "note", "remedy", "inputs"), [
    (m.popped_after_and, placed(POPPED_FORM, GUARDED_FORM.format(
        POPPED, "'x > 0' holds", ONE, after("x > 0"), "ok", "x > 0 and 0 < xs.pop() < 5")),
     m.popped_after_and_remedy, X_LISTS),
    (m.popped_after_or, placed(POPPED_FORM, GUARDED_FORM.format(
        POPPED, "'x > 0' does not hold", ONE, after("x > 0", holds=False), "ok", "x > 0 or 0 < xs.pop() < 5")),
     m.popped_after_or_remedy, X_LISTS),
    (m.popped_after_two, placed(POPPED_FORM, GUARDED_FORM.format(
        POPPED, "'x > 0 and y > 0' holds", ONE, after("x > 0 and y > 0"), "ok", "x > 0 and y > 0 and 0 < xs.pop() < 5")),
     m.popped_after_two_remedy, X_Y_LISTS),
    # The guard reads the list the moved code changes: it is not tested again.
    (m.popped_after_length, placed(POPPED_FORM, GUARDED_FORM.format(
        POPPED, "'len(xs) > 0' holds", ONE, after("len(xs) > 0"), "ok", "len(xs) > 0 and 0 < xs.pop() < 5")),
     m.popped_after_length_remedy, ONLY_LISTS),
    (m.popped_unless_empty, placed(POPPED_FORM, GUARDED_FORM.format(
        POPPED, "'len(xs) == 0' does not hold", ONE, after("len(xs) == 0", holds=False), "ok",
        "len(xs) == 0 or 0 < xs.pop() < 5")),
     m.popped_unless_empty_remedy, ONLY_LISTS),
    # Nested conditions, each kept in the same variable.
    (m.popped_in_or_and, placed(POPPED_FORM, GUARDED_FORM.format(
        POPPED, "'x > 0' does not hold and 'y > 0' holds", ONE,
        block("ok = x > 0", "if not ok:", "    ok = y > 0", "    if ok:", "        v = xs.pop()",
              "        ok = 0 < v and v < 5"), "ok", "x > 0 or (y > 0 and 0 < xs.pop() < 5)")),
     m.popped_in_or_and_remedy, X_Y_LISTS),
    # In a branch of a conditional expression, the variable the branch reads
    # after the `if` is assigned first.
    (m.popped_in_branch, placed(POPPED_FORM, GUARDED_FORM.format(
        POPPED, "'x > 0' holds", ONE, in_branch("x > 0"), "(0 < v and v < 5) if ok else False",
        "0 < xs.pop() < 5 if x > 0 else False")),
     m.popped_in_branch_remedy, X_LISTS),
    (m.popped_in_other_branch, placed(POPPED_FORM, GUARDED_FORM.format(
        POPPED, "'x > 0' does not hold", ONE, in_branch("x > 0", holds=False), "False if ok else (0 < v and v < 5)",
        "False if x > 0 else 0 < xs.pop() < 5")),
     m.popped_in_other_branch_remedy, X_LISTS),
    (m.popped_in_length_branch, placed(POPPED_FORM, GUARDED_FORM.format(
        POPPED, "'len(xs) > 0' holds", ONE, in_branch("len(xs) > 0"), "(0 < v and v < 5) if ok else False",
        "0 < xs.pop() < 5 if len(xs) > 0 else False")),
     m.popped_in_length_branch_remedy, ONLY_LISTS),
    # The test of a conditional expression in a branch of another.
    (m.popped_in_nested_test, placed(POPPED_FORM, GUARDED_FORM.format(
        POPPED, "'x > 0' does not hold", ONE, in_branch("x > 0", holds=False),
        "x if ok else 1 if (0 < v and v < 5) else 2", "x if x > 0 else 1 if 0 < xs.pop() < 5 else 2")),
     m.popped_in_nested_test_remedy, X_LISTS),
    (m.popped_in_other_length_branch, placed(POPPED_FORM, GUARDED_FORM.format(
        POPPED, "'len(xs) == 0' does not hold", ONE, in_branch("len(xs) == 0", holds=False),
        "-1 if ok else 1 if (0 < v and v < 5) else 2", "-1 if len(xs) == 0 else 1 if 0 < xs.pop() < 5 else 2")),
     m.popped_in_other_length_branch_remedy, ONLY_LISTS),
    # A conditional expression after `and`, the chain in either branch.
    (m.popped_in_branch_after_and, placed(POPPED_FORM, GUARDED_FORM.format(
        POPPED, "'x > 0' holds and 'y > 0' holds", ONE,
        block("ok = x > 0", "if ok:", "    ok1 = y > 0", "    v = 0", "    if ok1:", "        v = xs.pop()",
              "    ok = (0 < v and v < 5) if ok1 else False"),
        "ok", "x > 0 and (0 < xs.pop() < 5 if y > 0 else False)")),
     m.popped_in_branch_after_and_remedy, X_Y_LISTS),
    (m.popped_in_other_branch_after_or, placed(POPPED_FORM, GUARDED_FORM.format(
        POPPED, "'x > 0' does not hold and 'y > 0' does not hold", ONE,
        block("ok = x > 0", "if not ok:", "    ok1 = y > 0", "    v = 0", "    if not ok1:", "        v = xs.pop()",
              "    ok = True if ok1 else (0 < v and v < 5)"),
        "ok", "x > 0 or (True if y > 0 else 0 < xs.pop() < 5)")),
     m.popped_in_other_branch_after_or_remedy, X_Y_LISTS),
    # An `and` in a branch of a conditional expression: the form in words.
    (m.popped_after_and_in_branch, placed(POPPED_FORM, GUARDED_WORDS.format(
        POPPED, "'x > 0' holds and 'y > 0' holds", ONE)),
     m.popped_after_and_in_branch_remedy, X_Y_LISTS),
    (m.popped_while, placed(POPPED_FORM, LOOP.format(POPPED, ONE, POPPED_LOOP)), m.popped_while_remedy, ONLY_LISTS),
    (m.popped_while_else, placed(POPPED_FORM, LOOP.format(
        POPPED, ONE, POPPED_LOOP + " (the statements of the loop's 'else' go before that 'break')")),
     m.popped_while_else_remedy, ONLY_LISTS),
    # A `break` or `continue` in the loop's `else` acts on the loop around it:
    # the statements of the `else` stay outside the new loop.
    (m.popped_while_else_break, placed(POPPED_FORM, LOOP.format(POPPED, ONE, POPPED_LOOP + ELSE_KEPT)),
     m.popped_while_else_break_remedy, ROUNDS_LISTS),
    (m.popped_while_else_continue, placed(POPPED_FORM, LOOP.format(POPPED, ONE, POPPED_LOOP + ELSE_KEPT)),
     m.popped_while_else_continue_remedy, ROUNDS_LISTS),
    # A `break` of a loop inside the `else` ends that loop alone.
    (m.popped_while_else_inner_loop, placed(POPPED_FORM, LOOP.format(
        POPPED, ONE, POPPED_LOOP + " (the statements of the loop's 'else' go before that 'break')")),
     m.popped_while_else_inner_loop_remedy, ROUNDS_LISTS),
    (m.length_below_popped_while, placed(
        ASSIGNED.format("'v = len(xs)' followed by 'w = xs.pop()' followed by 'v < w and w < 10'"),
        LOOP.format("len(xs) < xs.pop() < 10", "make the assignments",
                    "'v = len(xs)' followed by 'w = xs.pop()' followed by 'if not (v < w and w < 10): break'")),
     m.length_below_popped_while_remedy, ONLY_LISTS),
    # The rest of the loop's test is written with the chain's comparisons.
    (m.popped_first_in_while, placed(POPPED_FORM, LOOP.format(
        POPPED, ONE, "'v = xs.pop()' followed by 'if not (0 < v and v < 5 and n < 2): break'")),
     m.popped_first_in_while_remedy, ONLY_LISTS),
    # The negation of a test that is a negation is the test it negates.
    (m.popped_while_not, placed(POPPED_FORM, LOOP.format(
        POPPED, ONE, "'v = xs.pop()' followed by 'if 0 < v and v < 5: break'")),
     m.popped_while_not_remedy, ONLY_LISTS),
    (m.popped_while_after_and, placed(POPPED_FORM, LOOP_GUARDED_FORM.format(
        POPPED, "'n < 2' holds", ONE, after("n < 2") + block("if not ok:", "    break"))),
     m.popped_while_after_and_remedy, ONLY_LISTS),
    (m.count_light, placed(LIGHT_FORM, LOOP_GUARDED_FORM.format(
        LIGHT, "'len(weights) > 0' holds", ONE, LIGHT_AFTER + block("    break"))),
     m.count_light_remedy, WEIGHTS_CAPS),
    (m.count_light_else, placed(LIGHT_FORM, LOOP_GUARDED_FORM.format(
        LIGHT, "'len(weights) > 0' holds", ONE, LIGHT_AFTER + block("    <the statements of the loop's 'else'>",
                                                                  "    break"))),
     m.count_light_else_remedy, WEIGHTS_CAPS),
    (m.count_light_else_break, placed(LIGHT_FORM, LOOP_GUARDED_FORM.format(
        LIGHT, "'len(weights) > 0' holds", ONE, LIGHT_AFTER + block("    ended = True", "    break"))
        + "\n" + ELSE_KEPT_AFTER),
     m.count_light_else_break_remedy, [(ws, cap, rounds) for ws, cap in WEIGHTS_CAPS for rounds in range(3)]),
    (m.popped_third_while, placed(
        CONDITIONAL.format("xs.pop()"),
        LOOP.format("a < b < xs.pop() < 5", "make the assignments",
                    "the assignments followed by the loop's test, which ends the loop with 'break' where it fails")),
     m.popped_third_while_remedy, X_Y_LISTS),
    (m.popped_third_after_and, placed(
        CONDITIONAL.format("xs.pop()"), GUARDED_WORDS.format("a < b < xs.pop() < 5", "'x > 0' holds",
                                                             "make the assignments")),
     m.popped_third_after_and_remedy, [(x, a, b, xs) for x in (-1, 1) for a in NUMBERS for b in NUMBERS
                                       for xs in LISTS]),
    (m.popped_elif, placed(POPPED_FORM, ELIF.format(
        POPPED, ONE, "'v = xs.pop()' followed by 'if 0 < v and v < 5:'")),
     m.popped_elif_remedy, X_LISTS),
    (m.popped_elif_after_and, placed(POPPED_FORM, ELIF_GUARDED_FORM.format(
        POPPED, "'y > 0' holds", ONE, after("y > 0") + block("if ok:"))),
     m.popped_elif_after_and_remedy, X_Y_LISTS),
    (m.popped_elif_after_length, placed(POPPED_FORM, ELIF_GUARDED_FORM.format(
        POPPED, "'len(xs) > 0' holds", ONE, after("len(xs) > 0") + block("if ok:"))),
     m.popped_elif_after_length_remedy, X_LISTS),
    # Where the code before the statement runs once each time the chain does,
    # the note is the one of a chain in a return.
    (m.popped_in_else_block, POPPED_FORM, m.popped_in_else_block_remedy, X_LISTS),
    (m.popped_in_loop_body, POPPED_FORM, m.popped_in_loop_body_remedy, X_LISTS),
], ids=["after-and", "after-or", "after-two", "after-length", "unless-empty", "or-and", "branch", "other-branch",
        "length-branch", "nested-test", "other-length-branch", "branch-after-and", "other-branch-after-or",
        "and-in-branch", "while", "while-else", "while-else-break", "while-else-continue", "while-else-inner-loop",
        "while-two-assigned", "while-first", "while-not", "while-after-and", "while-after-length",
        "while-after-length-else", "while-after-length-else-break", "while-third", "third-after-and", "elif",
        "elif-after-and", "elif-after-length", "else-block", "loop-body"])
def test_a_chain_is_written_where_it_is_evaluated(refused, written_as_noted, func, note, remedy, inputs):
    exc = refused(func)
    assert str(exc).splitlines()[0].endswith(": Only single comparison supported")
    assert exc.__notes__[:-1] == [note]
    written_as_noted(note, remedy)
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


@pytest.mark.parametrize(("func", "tested_again"), [
    (m.popped_after_length, m.popped_after_length_tested_again),
    (m.count_light, m.count_light_tested_again),
], ids=["after-length", "while-after-length"])
def test_a_guard_tested_again_after_the_assignment_would_change_what_the_code_does(func, tested_again):
    # The guard reads the list the pop changes: tested again after the pop, it
    # fails where it held before (a list of one item).
    Program().compile(tested_again)
    inputs = ONLY_LISTS if func is m.popped_after_length else WEIGHTS_CAPS
    assert any(outcome(func, args) != outcome(tested_again, args) for args in inputs)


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
