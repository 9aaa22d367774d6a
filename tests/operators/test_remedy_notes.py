"""The note on a refused chained comparison: the chain written with the
model's own operands as single comparisons joined by `and`, a form that
compiles and, run as Python, does what the chain does. An operand the chain
shares that holds a call is assigned to a variable the function does not use
first, so that it is evaluated once; any other is written at both its reads."""

import copy
import inspect
import itertools

import pytest

from kestrix.program import Program
from written_out import CHAINED, WRITTEN, WRITTEN_WITH, at_index, block, outcome, taken

from . import models_remedies as m
from . import models_remedies_other as other

@pytest.mark.parametrize(("func", "note", "remedy", "calls"), [
    (m.in_range, CHAINED.format('return lo <= x and x < hi'), m.in_range_remedy,
     [(1, 2, 3), (3, 2, 1)]),
    (m.all_equal, CHAINED.format('return a == b and b == c'), m.all_equal_remedy,
     [(1, 1, 1), (1, 1, 2)]),
    (m.increasing, CHAINED.format('return a < b and b < c and c < d'), m.increasing_remedy,
     [(1, 2, 3, 4)]),
    (m.field_in_range, CHAINED.format('return 0 < c.box.x and c.box.x < 5'), m.field_in_range_remedy,
     [(m.Crate(m.Box(3)),), (m.Crate(m.Box(7)),)]),
    (m.popped_in_range, WRITTEN + block('v = xs.pop()', 'return 0 < v and v < 5'), m.popped_in_range_remedy,
     [([1, 3],), ([1, 7],), ([9, 0],)]),
    # Names the function uses, a parameter and a variable assigned after the chain, are not taken.
    (m.popped_with_names_taken, WRITTEN + block('v1 = xs.pop()', 'ok = v < v1 and v1 < 5'), m.popped_with_names_taken_remedy,
     [(1, [3]), (1, [0])]),
    # An operand before the one assigned that is more than a name or a constant
    # keeps its turn: len(xs) is read before the pop.
    (m.length_below_popped, WRITTEN + block('v = len(xs)', 'w = xs.pop()', 'return v < w and w < 10'), m.length_below_popped_remedy,
     [([1, 3],), ([1, 2, 3],)]),
    (m.between_sums, WRITTEN + block('v = lo + 1', 'w = len(xs)', 'if v < w and w <= hi * 2:', "    <the body of the 'if'>"), m.between_sums_remedy,
     [([1, 2, 3], 1, 2), ([1], 1, 2)]),
], ids=["names", "equalities", "three", "fields", "pop", "names-taken", "order-kept", "call"])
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


# Where the chain is evaluated on conditions (after `and` or `or`, in a
# branch of a conditional expression, from the third operand of a chain on, in
# the test of a `while` loop or an `elif`), the form keeps the outcome of each
# test in a variable, assigned once before the code it guards, which may
# change what the test reads (`len(xs) > 0 and xs.pop() ...`).

# Every list of up to three items drawn from values below, inside and above the
# chain's range, and small numbers for the other parameters: the chain is
# evaluated on some inputs and not on others, and loops end on each item.
LISTS = [list(items) for n in range(4) for items in itertools.product([0, 3, 7], repeat=n)]
NUMBERS = range(-2, 3)
X_LISTS = [(x, xs) for x in NUMBERS for xs in LISTS]
X_Y_LISTS = [(x, y, xs) for x in NUMBERS for y in NUMBERS for xs in LISTS]
ONLY_LISTS = [(xs,) for xs in LISTS]
X_Y_LISTS_SHORT = [(x, xs, ys) for x in NUMBERS for xs in LISTS[:13] for ys in LISTS[:13]]
ROUNDS_LISTS = [(xs, rounds) for rounds in range(4) for xs in LISTS]
# Weights below, at and above the cap, which is one of them.
WEIGHTS = [[float(w) for w in items] for n in range(4) for items in itertools.product([-1, 8, 25, 40], repeat=n)]
WEIGHTS_CAPS = [(ws, cap) for cap in (0.0, 8.0, 25.0) for ws in WEIGHTS]
# No node, and walks of up to three nodes with values below, inside and above
# the chains' ranges.
NODES = [(None,)] + [(m.Node(a, m.Node(b, m.Node(c, None))),) for a, b, c in itertools.product([-12, -3, 0, 4], repeat=3)]


# A chain whose shared operands hold no call is joined by `and` in its place,
# with the parentheses that place needs, on one line.
@pytest.mark.parametrize(("func", "form", "inputs"), [
    (m.steps_below, "while n < 10 and 0 <= n and n < b:", [(n, b) for n in range(-2, 12, 3) for b in range(-1, 13, 4)]),
    (m.positive_in_range, "if a > 0 and 0 < a and a < b:", [(a, b) for a in NUMBERS for b in NUMBERS]),
    (m.zero_or_in_range, "return a == 0 or 0 < a and a < b", [(a, b) for a in NUMBERS for b in NUMBERS]),
    (m.scaled_in_range, "return (a - b) * (1 if 0 < a and a < b else 2)", [(a, b) for a in NUMBERS for b in NUMBERS]),
    (m.in_range_in_branch, "return (1 if 0 < a and a < b else 2) if a > 0 else len(xs)",
     [(a, b, xs) for a in NUMBERS for b in NUMBERS for xs in LISTS[:5]]),
    (m.in_range_beside_or, "if 0 < a and a < b and (a > 0 or b > 0):", [(a, b) for a in NUMBERS for b in NUMBERS]),
    (m.outside_or_in_range, "return not (a > 5 or 0 < a and a < b)", [(a, b) for a in NUMBERS for b in NUMBERS]),
    # The field is read twice before the call runs.
    (m.field_below_a_call, "return 0 < s.n and s.n < bump(s)", [(m.Counter(n),) for n in NUMBERS]),
    # Of two chains, the first one; the second gets its own line in the next round.
    (m.two_chains, "if 0 <= x and x < n and 0 <= y < n:", [(x, y, 2) for x in NUMBERS for y in NUMBERS]),
    # A shared operand without a call is written at both its reads, after the
    # guard that its object is there.
    (m.node_in_range, "if node is not None and 0 < -node.value and -node.value < 10:", NODES),
    (m.node_in_range_in_branch, "ok = 0 < -node.value and -node.value < 10 if node is not None else False",
     NODES),
    (m.node_out_of_range, "return node is None or 0 < node.value + 1 and node.value + 1 <= 5", NODES),
    (m.walked_in_range, "while cur is not None and 0 < -cur.value and -cur.value < 10:", NODES),
    (m.item_below, "while n < 5 and n < len(xs) and 0 <= xs[n] and xs[n] < a:",
     [(xs, a) for xs in LISTS for a in NUMBERS]),
    (m.items_ordered, "if xs[0] <= xs[1] and xs[1] <= xs[2]:", [(xs,) for xs in LISTS]),
    (m.item_in_range, "return -1 < xs[i] and xs[i] <= 5", [(xs, i) for xs in LISTS for i in range(-3, 3)]),
    (m.negated_in_range_after_and, "return a > 0 and 0 < -b and -b < 5", [(a, b) for a in NUMBERS for b in range(-6, 2)]),
    (m.negated_flag_between, "return a <= (not flag) and (not flag) <= b",
     list(itertools.product([False, True], repeat=3))),
    (m.unflagged_in_range, "return a > 0 and not flag and 0 < a and a < b",
     [(a, b, flag) for a in NUMBERS for b in NUMBERS for flag in (False, True)]),
    (m.both_positive_in_range, "return a > 0 and b > 0 and 0 < a and a < b", [(a, b) for a in NUMBERS for b in NUMBERS]),
    # The call first, as Python evaluates it.
    (m.bumped_beyond_field, "if bump(s) > 3 and 3 > -s.n and -s.n > -10:", [(m.Counter(n),) for n in range(-25, 5)]),
    (m.powers_in_range, "return 0 < (a ** b) ** 2 and (a ** b) ** 2 <= a ** b ** 2 and a ** b ** 2 < ([a] + xs)[0] + 9",
     [(a, b, xs) for a in NUMBERS for b in range(3) for xs in LISTS[:5]]),
], ids=["while-after-and", "if-after-and", "after-or", "beside-arithmetic", "branch-of-branch", "beside-or",
        "under-not-in-or", "field-before-call", "two-chains", "node", "node-in-branch", "node-after-or",
        "node-walked", "item-after-and", "items", "item", "sign-after-and", "not", "not-second", "run-of-and", "call-first", "powers"])
def test_a_chain_with_nothing_to_move_is_joined_in_its_place(refused, func, form, inputs):
    exc = refused(func)
    assert exc.__notes__[:-1] == [CHAINED.format(form)]
    # The line in place of the statement's own does what it did.
    source = inspect.getsource(func)
    header = next(line for line in source.splitlines()[1:] if any(op in line for op in (" < ", " <= ", " > ")))
    written = source.replace(header.strip(), form, 1).replace(f"def {func.__name__}(", "def written(", 1)
    namespace = dict(vars(m))
    exec(compile(written, "<joined>", "exec"), namespace)
    for args in inputs:
        assert outcome(func, args) == outcome(namespace["written"], args), args


@pytest.mark.parametrize(("func", "note", "remedy", "inputs"), [
    (m.popped_after_and, WRITTEN + block('ok = x > 0', 'if ok:', '    v = xs.pop()', '    ok = 0 < v and v < 5', 'return ok'),
     m.popped_after_and_remedy, X_LISTS),
    (m.popped_after_or, WRITTEN + block('ok = x > 0', 'if not ok:', '    v = xs.pop()', '    ok = 0 < v and v < 5', 'return ok'),
     m.popped_after_or_remedy, X_LISTS),
    (m.popped_after_two, WRITTEN + block('ok = x > 0 and y > 0', 'if ok:', '    v = xs.pop()', '    ok = 0 < v and v < 5', 'return ok'),
     m.popped_after_two_remedy, X_Y_LISTS),
    # The guard reads the list the moved code changes: it is not tested again.
    (m.popped_after_length, WRITTEN + block('ok = len(xs) > 0', 'if ok:', '    v = xs.pop()', '    ok = 0 < v and v < 5', 'return ok'),
     m.popped_after_length_remedy, ONLY_LISTS),
    (m.popped_unless_empty, WRITTEN + block('ok = len(xs) == 0', 'if not ok:', '    v = xs.pop()', '    ok = 0 < v and v < 5', 'return ok'),
     m.popped_unless_empty_remedy, ONLY_LISTS),
    # Nested conditions, each kept in a variable of its own.
    (m.popped_in_or_and, WRITTEN + block('ok = x > 0', 'if not ok:', '    ok1 = y > 0', '    if ok1:', '        v = xs.pop()', '        ok1 = 0 < v and v < 5', '    ok = ok1', 'return ok'),
     m.popped_in_or_and_remedy, X_Y_LISTS),
    # In a branch of a conditional expression, the result is assigned the other
    # branch first and the branch under the `if`.
    (m.popped_in_branch, WRITTEN + block('ok = x > 0', 'r = False', 'if ok:', '    v = xs.pop()', '    r = 0 < v and v < 5', 'return r'),
     m.popped_in_branch_remedy, X_LISTS),
    (m.popped_in_other_branch, WRITTEN + block('ok = x > 0', 'r = False', 'if not ok:', '    v = xs.pop()', '    r = 0 < v and v < 5', 'return r'),
     m.popped_in_other_branch_remedy, X_LISTS),
    (m.popped_in_length_branch, WRITTEN + block('ok = len(xs) > 0', 'r = False', 'if ok:', '    v = xs.pop()', '    r = 0 < v and v < 5', 'return r'),
     m.popped_in_length_branch_remedy, ONLY_LISTS),
    # The test of a conditional expression in a branch of another.
    (m.popped_in_nested_test, WRITTEN + block('ok = x > 0', 'r = x', 'if not ok:', '    v = xs.pop()', '    r = 1 if 0 < v and v < 5 else 2', 'return r'),
     m.popped_in_nested_test_remedy, X_LISTS),
    (m.popped_in_other_length_branch, WRITTEN + block('ok = len(xs) == 0', 'r = -1', 'if not ok:', '    v = xs.pop()', '    r = 1 if 0 < v and v < 5 else 2', 'return r'),
     m.popped_in_other_length_branch_remedy, ONLY_LISTS),
    # A conditional expression after `and`, the chain in either branch.
    (m.popped_in_branch_after_and, WRITTEN + block('ok = x > 0', 'if ok:', '    ok1 = y > 0', '    r = False', '    if ok1:', '        v = xs.pop()', '        r = 0 < v and v < 5', '    ok = r', 'return ok'),
     m.popped_in_branch_after_and_remedy, X_Y_LISTS),
    (m.popped_in_other_branch_after_or, WRITTEN + block('ok = x > 0', 'if not ok:', '    ok1 = y > 0', '    r = True', '    if not ok1:', '        v = xs.pop()', '        r = 0 < v and v < 5', '    ok = r', 'return ok'),
     m.popped_in_other_branch_after_or_remedy, X_Y_LISTS),
    # An `and` in a branch of a conditional expression.
    (m.popped_after_and_in_branch, WRITTEN + block('ok = x > 0', 'r = False', 'if ok:', '    ok1 = y > 0', '    if ok1:', '        v = xs.pop()', '        ok1 = 0 < v and v < 5', '    r = ok1', 'return r'),
     m.popped_after_and_in_branch_remedy, X_Y_LISTS),
    # An operand from the third on is evaluated only when the comparisons before it hold.
    (m.popped_third, WRITTEN + block('ok = a < b', 'if ok:', '    v = xs.pop()', '    ok = b < v and v < 5', 'return ok'),
     m.popped_third_remedy, [(a, b, xs) for a in NUMBERS for b in NUMBERS for xs in LISTS]),
    (m.popped_while, WRITTEN + block('while True:', '    v = xs.pop()', '    if not (0 < v and v < 5):', '        break', '    <the body of the loop>'),
     m.popped_while_remedy, ONLY_LISTS),
    (m.popped_while_else, WRITTEN + block('while True:', '    v = xs.pop()', '    if not (0 < v and v < 5):', "        <the statements of the loop's 'else'>", '        break', '    <the body of the loop>'),
     m.popped_while_else_remedy, ONLY_LISTS),
    # A `break` or `continue` in the loop's `else` acts on the loop around it:
    # the statements of the `else` stay outside the new loop.
    (m.popped_while_else_break, WRITTEN + block('ended = False', 'while True:', '    v = xs.pop()', '    if not (0 < v and v < 5):', '        ended = True', '        break', '    <the body of the loop>', 'if ended:', "    <the statements of the loop's 'else'>"),
     m.popped_while_else_break_remedy, ROUNDS_LISTS),
    (m.popped_while_else_continue, WRITTEN + block('ended = False', 'while True:', '    v = xs.pop()', '    if not (0 < v and v < 5):', '        ended = True', '        break', '    <the body of the loop>', 'if ended:', "    <the statements of the loop's 'else'>"),
     m.popped_while_else_continue_remedy, ROUNDS_LISTS),
    # A `break` of a loop inside the `else` ends that loop alone.
    (m.popped_while_else_inner_loop, WRITTEN + block('while True:', '    v = xs.pop()', '    if not (0 < v and v < 5):', "        <the statements of the loop's 'else'>", '        break', '    <the body of the loop>'),
     m.popped_while_else_inner_loop_remedy, ROUNDS_LISTS),
    (m.length_below_popped_while, WRITTEN + block('while True:', '    v = len(xs)', '    w = xs.pop()', '    if not (v < w and w < 10):', '        break', '    <the body of the loop>'),
     m.length_below_popped_while_remedy, ONLY_LISTS),
    # The rest of the loop's test is written with the chain's comparisons.
    (m.popped_first_in_while, WRITTEN + block('while True:', '    v = xs.pop()', '    if not (0 < v and v < 5 and n < 2):', '        break', '    <the body of the loop>'),
     m.popped_first_in_while_remedy, ONLY_LISTS),
    # The negation of a test that is a negation is the test it negates.
    (m.popped_while_not, WRITTEN + block('while True:', '    v = xs.pop()', '    if 0 < v and v < 5:', '        break', '    <the body of the loop>'),
     m.popped_while_not_remedy, ONLY_LISTS),
    (m.popped_while_after_and, WRITTEN + block('while True:', '    ok = n < 2', '    if ok:', '        v = xs.pop()', '        ok = 0 < v and v < 5', '    if not ok:', '        break', '    <the body of the loop>'),
     m.popped_while_after_and_remedy, ONLY_LISTS),
    (m.count_light, WRITTEN + block('while True:', '    ok = len(weights) > 0', '    if ok:', '        v = weights.pop()', '        ok = 0.0 < v and v <= cap', '    if not ok:', '        break', '    <the body of the loop>'),
     m.count_light_remedy, WEIGHTS_CAPS),
    (m.count_light_else, WRITTEN + block('while True:', '    ok = len(weights) > 0', '    if ok:', '        v = weights.pop()', '        ok = 0.0 < v and v <= cap', '    if not ok:', "        <the statements of the loop's 'else'>", '        break', '    <the body of the loop>'),
     m.count_light_else_remedy, WEIGHTS_CAPS),
    (m.count_light_else_break, WRITTEN + block('ended = False', 'while True:', '    ok = len(weights) > 0', '    if ok:', '        v = weights.pop()', '        ok = 0.0 < v and v <= cap', '    if not ok:', '        ended = True', '        break', '    <the body of the loop>', 'if ended:', "    <the statements of the loop's 'else'>"),
     m.count_light_else_break_remedy, [(ws, cap, rounds) for ws, cap in WEIGHTS_CAPS for rounds in range(3)]),
    (m.popped_third_while, WRITTEN + block('while True:', '    ok = a < b', '    if ok:', '        v = xs.pop()', '        ok = b < v and v < 5', '    if not ok:', '        break', '    <the body of the loop>'),
     m.popped_third_while_remedy, X_Y_LISTS),
    (m.popped_third_after_and, WRITTEN + block('ok = x > 0', 'if ok:', '    ok1 = a < b', '    if ok1:', '        v = xs.pop()', '        ok1 = b < v and v < 5', '    ok = ok1', 'return ok'),
     m.popped_third_after_and_remedy, [(x, a, b, xs) for x in (-1, 1) for a in NUMBERS for b in NUMBERS for xs in LISTS]),
    (m.popped_elif, WRITTEN + block('else:', '    v = xs.pop()', '    if 0 < v and v < 5:', "        <the body of the 'if'>", '    else:', "        <the statements of the 'else': the 'elif' chain that follows, begun with 'if'>"),
     m.popped_elif_remedy, X_LISTS),
    (m.popped_elif_after_and, WRITTEN + block('else:', '    ok = y > 0', '    if ok:', '        v = xs.pop()', '        ok = 0 < v and v < 5', '    if ok:', "        <the body of the 'if'>"),
     m.popped_elif_after_and_remedy, X_Y_LISTS),
    (m.popped_elif_after_length, WRITTEN + block('else:', '    ok = len(xs) > 0', '    if ok:', '        v = xs.pop()', '        ok = 0 < v and v < 5', '    if ok:', "        <the body of the 'if'>"),
     m.popped_elif_after_length_remedy, X_LISTS),
    # Where the code before the statement runs once each time the chain does,
    # the assignments go before the statement.
    (m.popped_in_else_block, WRITTEN + block('v = xs.pop()', 'if 0 < v and v < 5:', "    <the body of the 'if'>"),
     m.popped_in_else_block_remedy, X_LISTS),
    (m.popped_in_loop_body, WRITTEN + block('v = xs.pop()', 'if 0 < v and v < 5:', "    <the body of the 'if'>"),
     m.popped_in_loop_body_remedy, X_LISTS),
    # A field the chain shares is read once, before the call that changes it.
    (m.field_beside_a_call, WRITTEN + block("v = s.n", "ok = 0 < v", "if ok:", "    w = bump(s)",
                                            "    ok = v < w and w < 9", "return ok"),
     m.field_beside_a_call_remedy, [(m.Counter(n),) for n in range(-2, 12)]),
    # The target of an augmented assignment is read before the value.
    (m.last_counted_in_range, WRITTEN + block("v = xs[-1]", "w = xs.pop()", "v += 1 if 0 < w and w < 5 else 0",
                                              "xs[-1] = v"),
     m.last_counted_in_range_remedy, ONLY_LISTS),
    (m.bumped_below_item, WRITTEN + block("v = bump(s)", "w = xs[0]", "ok = v < w", "if ok:", "    v1 = len(xs)",
                                          "    ok = w < v1 and v1 < a", "if ok:", "    <the body of the 'if'>"),
     m.bumped_below_item_remedy, [(xs, m.Counter(n), a) for xs in LISTS for n in (0, 1) for a in (2, 4)]),
    (m.item_between_length, WRITTEN + block("ok = 0 < x", "if ok:", "    v = xs[0]", "    ok1 = x < v", "    if ok1:",
                                            "        w = len(ys)", "        ok1 = v < w and w < 9", "    ok = ok1",
                                            "return ok"),
     m.item_between_length_remedy, X_Y_LISTS_SHORT),
    # A signed name is written where it stands, before the call as after it.
    (m.negated_below_popped, WRITTEN + block("v = xs.pop()", "return -a < v and v < 5"),
     m.negated_below_popped_remedy, [(xs, a) for xs in LISTS for a in NUMBERS]),
    (m.negated_field_beside_a_call, WRITTEN + block("v = -s.n", "ok = 0 < v", "if ok:", "    w = bump(s)",
                                                    "    ok = v < w and w < 9", "return ok"),
     m.negated_field_beside_a_call_remedy, [(m.Counter(n),) for n in range(-12, 2)]),
], ids=["after-and", "after-or", "after-two", "after-length", "unless-empty", "or-and", "branch", "other-branch", "length-branch", "nested-test", "other-length-branch", "branch-after-and", "other-branch-after-or", "and-in-branch", "third", "while", "while-else", "while-else-break", "while-else-continue", "while-else-inner-loop", "while-two-assigned", "while-first", "while-not", "while-after-and", "while-after-length", "while-after-length-else", "while-after-length-else-break", "while-third", "third-after-and", "elif", "elif-after-and", "elif-after-length", "else-block", "loop-body", "field-beside-call", "augmented-item", "call-before-item", "item-read-when-reached", "negated-before-call",
    "negated-field-beside-call"])
def test_a_chain_is_written_where_it_is_evaluated(refused, written_as_noted, func, note, remedy, inputs):
    exc = refused(func)
    assert str(exc).splitlines()[0].endswith(": Only single comparison supported")
    assert exc.__notes__[:-1] == [note]
    written_as_noted(note, remedy)
    Program().compile(remedy)
    for args in inputs:
        assert outcome(func, args) == outcome(remedy, args), args


def test_a_starred_item_in_a_form_pastes_back_as_written(refused):
    exc = refused(m.popped_beside_starred)
    note = WRITTEN + block("v = xs.pop()", "n = (0 < v and v < 5) + len([*ys, 1])")
    assert exc.__notes__[:-1] == [note]
    for args in [(xs, ys) for xs in LISTS for ys in LISTS[:4]]:
        assert outcome(m.popped_beside_starred, args) == outcome(m.popped_beside_starred_remedy, args), args
    # The front end refuses the starred item in its own right, with its own note.
    with pytest.raises(ValueError, match="Unsupported expression type: Starred"):
        Program().compile(m.popped_beside_starred_remedy)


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
    # The pop's note gives a form that compiles: it writes the chain that
    # holds the pop as single comparisons too, with the item in its place.
    exc = refused(m.popped_at_popped_in_range)
    assert str(exc).splitlines()[0].endswith(": list.pop() takes no arguments (index variant is not supported)")
    assert exc.__notes__[:-1] == [at_index("xs", "ys.pop()", "i = ys.pop()", *taken("xs", "i", "i % len(rest)"),
                                           "return 0 < item and item < 5")]
    written_as_noted(exc.__notes__[0], m.popped_at_popped_in_range_remedy)
    Program().compile(m.popped_at_popped_in_range_remedy)
    for args in [(xs, ys) for xs in LISTS for ys in [[], [0], [1, -1], [5], [-4]]]:
        assert outcome(m.popped_at_popped_in_range, args) == outcome(m.popped_at_popped_in_range_remedy, args), args
    # The chain alone, with the item in place of the pop, has a form of one line.
    exc = refused(m.popped_at_popped_in_range_taken)
    assert exc.__notes__[:-1] == [CHAINED.format("return 0 < item and item < 5")]


IN_WORDS = ("A comparison compares two values: write the chain as single comparisons joined by 'and', with each "
            "operand it shares that {} assigned to a variable first, after what Python evaluates before it, where "
            "that code runs exactly when the chain would.")


# The note names what runs in the operands it reads once: a call, the model's
# own code (an item read through its __getitem__, `==` through its __eq__), or
# both.
@pytest.mark.parametrize(("func", "runs"), [
    (m.popped_beside_a_call, "holds a call"), (m.counted_beside_a_call, "runs the model's code"),
    (m.counted_and_popped_beside_a_call, "holds a call or runs the model's code"),
], ids=["call", "getitem", "getitem-and-call"])
def test_a_chain_where_no_statement_can_be_written_gets_a_note_in_words(refused, func, runs):
    exc = refused(func)
    assert exc.__notes__[:-1] == [IN_WORDS.format(runs)]


# What follows the call's truth value: the item taken where it holds, then the
# chain as single comparisons.
POPPED_IN_RANGE = ('if ok:', '    v = xs.pop()', '    ok = 0 < v and v < 5', 'if ok:', "    <the body of the 'if'>")


# A call that a test takes as a truth value before the chain: its truth value
# as the type its declaration gives (a Bool as it is, a number compared with
# 0, a list's length with 0, an object, or None, passed to bool), the call
# made once; words where the compiler has not met the function yet.
@pytest.mark.parametrize(("func", "note"), [
    (m.popped_while_ready, WRITTEN + block('while True:', '    ok = ready(n)', '    if ok:', '        v = xs.pop()',
                                           '        ok = 0 < v and v < 5', '    if not ok:', '        break',
                                           '    <the body of the loop>')),
    (m.popped_if_counted_down, WRITTEN + block('ok = counted_down(n) != 0', *POPPED_IN_RANGE)),
    (m.popped_unless_halved, WRITTEN + block('ok = halved(n) == 0', 'if not ok:', '    v = xs.pop()',
                                             '    ok = 0 < v and v < 5', 'if ok:', "    <the body of the 'if'>")),
    (m.popped_if_row, WRITTEN + block('ok = len(row_of(n)) > 0', *POPPED_IN_RANGE)),
    (m.popped_if_box, WRITTEN + block('ok = bool(box_of(n))', *POPPED_IN_RANGE)),
    (m.popped_if_gauge_ready, WRITTEN + block('ok = g.ready()', *POPPED_IN_RANGE)),
    (m.popped_if_smaller, WRITTEN + block('ok = min(n, len(xs)) != 0', *POPPED_IN_RANGE)),
    (m.popped_if_absolute, WRITTEN + block('ok = abs(n) != 0', *POPPED_IN_RANGE)),
    (m.popped_before_met_later, IN_WORDS.format("holds a call")),
], ids=["bool", "int", "float-not", "list", "optional-object", "method", "built-in", "built-in-of-its-argument",
        "not-met-yet"])
def test_a_chain_after_a_call_writes_the_call_s_truth_value_by_its_declared_type(refused, func, note):
    exc = refused(func)
    assert str(exc).splitlines()[0].endswith(": Only single comparison supported")
    assert exc.__notes__[:-1] == [note]



# A function registered under the name the chain's call reads is the call's
# only where it is the function the name denotes: another module's `ready`,
# registered first, says nothing of this one's type.
@pytest.mark.parametrize(("first", "note"), [
    (m.ready, WRITTEN + block('v = xs.pop()', 'if 0 < v and v < 5 and ready(n):', "    <the body of the 'if'>")),
    (other.ready, IN_WORDS.format("holds a call")),
], ids=["this-module", "another-module"])
def test_a_call_after_a_chain_takes_its_type_from_the_function_its_name_denotes(refused, first, note):
    exc = refused(first, m.popped_then_ready)
    assert exc.__notes__[:-1] == [note]

COUNTS = [(m.Counted(0, values), a) for values in ([1, 2], [5, 0], [-1, 3]) for a in (0, 2, 6)]


@pytest.mark.parametrize(("func", "note", "remedy", "inputs"), [
    (m.counted_in_range, WRITTEN_WITH.format("runs the model's code") + block("v = c[0]", "return 0 <= v and v < a"),
     m.counted_in_range_remedy, COUNTS),
    (m.tallied_between, WRITTEN_WITH.format("runs the model's code") + block(
        "v = p == q", "return (a <= v and v <= b) + 100 * len(p.seen)"),
     m.tallied_between_remedy,
     [(m.Tally(1, []), m.Tally(n, []), a, b) for n in (1, 2) for a in (False, True) for b in (False, True)]),
    (m.counted_below_length, WRITTEN_WITH.format("holds a call or runs the model's code") + block(
        "v = c[0]", "ok = 0 <= v", "if ok:", "    w = len(xs)", "    ok = v < w and w < 9", "return ok"),
     m.counted_below_length_remedy, [(c, xs) for c, _ in COUNTS for xs in LISTS[:13]]),
    (m.counted_below_popped, WRITTEN + block("v = c[0]", "w = xs.pop()", "return v <= w and w < 5"),
     m.counted_below_popped_remedy, [(c, xs) for c, _ in COUNTS for xs in LISTS[:13]]),
    (m.counted_at_length, WRITTEN + block("v = c[len(xs) - 2]", "return 0 <= v and v < 5"),
     m.counted_at_length_remedy, [(c, xs) for c, _ in COUNTS for xs in LISTS[:13]]),
], ids=["getitem", "eq", "getitem-and-call", "getitem-first", "getitem-at-call"])
def test_a_chain_that_reads_an_operand_once_names_what_runs_in_it(refused, written_as_noted, func, note, remedy,
                                                                  inputs):
    exc = refused(func)
    assert exc.__notes__[:-1] == [note]
    written_as_noted(note, remedy)
    Program().compile(remedy)
    for args in inputs:
        assert outcome(func, args) == outcome(remedy, args), args
