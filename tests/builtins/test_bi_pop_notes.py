"""The note on a refused list.pop() with an index: how to take that item
instead, with the model's own list and index, in forms that compile and, run
as Python, do what the pop does, wherever the pop stands. Only an index that
is one integer gets it."""

import itertools

import pytest

import bi_models_pop as m
from kestrix.program import Program
from written_out import BUILTINS_BOUND, at_index, counted, in_words, outcome, taken

POP = "list.pop() takes no arguments (index variant is not supported)"
LAST = "list.pop() takes the last item when given no index: write {0}.pop()."


def front(*rest, depth=0):
    """The steps that take the first item of xs, then `rest`, indented `depth` levels."""
    return [*taken("xs", "0", "0", depth=depth), *("    " * depth + line for line in rest)]


# Lists of up to three items, some above 3 and some not, and indices into them
# from the front and from the end, past either end too (where the pop and the
# read of the item raise IndexError alike).
LISTS = [list(items) for n in range(4) for items in itertools.product([1, 5], repeat=n)]
INDICES = range(-4, 4)
INDEX_LISTS = [list(items) for n in range(3) for items in itertools.product([0, 1, -1, 3], repeat=n)]
LISTS_OF_LISTS_FRONT = [[list(row) for row in rows] for n in range(4)
                        for rows in itertools.product([[], [1], [5, 5]], repeat=n)]


@pytest.mark.parametrize(("func", "note", "remedy", "inputs"), [
    (m.pop_front, at_index("xs", "0", *front("return item")), m.pop_front_remedy, [(xs,) for xs in LISTS]),
    # An index that may be negative: the rebuild skips its position from the front.
    (m.pop_at, at_index("xs", "i", *taken("xs", "i", "i % len(rest)"), "return item"), m.pop_at_remedy,
     [(xs, i) for xs in LISTS for i in INDICES]),
    # An index that is more than a name or a constant is evaluated once.
    (m.pop_half, at_index("xs", "n // 2", "i = n // 2", *taken("xs", "i", "i % len(rest)"), "return item"),
     m.pop_half_remedy, [(xs, n) for xs in LISTS for n in range(-7, 7)]),
    # An index counted from the end is counted from the front in the rebuild.
    (m.pop_second_last, at_index("xs", "-2", *taken("xs", "-2", "len(rest) - 2"), "return item"),
     m.pop_second_last_remedy, [(xs,) for xs in LISTS]),
    (m.pop_field, at_index("q.items", "0", *taken("q.items", "0", "0"), "return item"), m.pop_field_remedy,
     [(m.Queue(xs),) for xs in LISTS]),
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


X_LISTS = [(x, xs) for x in range(-1, 2) for xs in LISTS]
ONLY_LISTS = [(xs,) for xs in LISTS]
LISTS_OF_LISTS = [[list(xs) for xs in rows] for n in range(3) for rows in itertools.product(LISTS[:7], repeat=n)]
GRIDS = [[list(row) for row in rows] for n in range(4) for rows in itertools.product([[], [1], [5, 0, 12]], repeat=n)]


@pytest.mark.parametrize(("func", "note", "remedy", "inputs"), [
    # An index that calls something is evaluated once, into a name the function does not use.
    (m.pop_at_popped, at_index("xs", "ys.pop()", "i = ys.pop()", *taken("xs", "i", "i % len(rest)"), "return item"),
     m.pop_at_popped_remedy, [(xs, ys) for xs in LISTS for ys in INDEX_LISTS]),
    (m.pop_at_popped_names_taken, at_index("xs", "ys.pop()", "i1 = ys.pop()", *taken("xs", "i1", "i1 % len(rest)"),
                                           "return item + i"),
     m.pop_at_popped_names_taken_remedy, [(xs, ys, 2) for xs in LISTS for ys in INDEX_LISTS]),
    # So is a list that calls something, before the index.
    (m.pop_of_popped, at_index("qs.pop()", "0", "items = qs.pop()", *taken("items", "0", "0"), "return item",
                               read_into="items"),
     m.pop_of_popped_remedy, [(qs,) for qs in LISTS_OF_LISTS]),
    (m.pop_of_popped_at_popped, at_index("qs.pop()", "ys.pop()", "items = qs.pop()", "i = ys.pop()",
                                         *taken("items", "i", "i % len(rest)"), "return item", read_into="items"),
     m.pop_of_popped_at_popped_remedy, [(qs, ys) for qs in LISTS_OF_LISTS[:40] for ys in INDEX_LISTS]),
    (m.pop_front_after_and, at_index("xs", "0", "ok = x > 0", "if ok:", *front("ok = item > 3", depth=1),
                                     "return ok"),
     m.pop_front_after_and_remedy, X_LISTS),
    (m.pop_front_after_or, at_index("xs", "0", "ok = x > 0", "if not ok:", *front("ok = item > 3", depth=1),
                                    "return ok"),
     m.pop_front_after_or_remedy, X_LISTS),
    # The guard reads the list the pop changes: it is not tested again.
    (m.pop_front_after_length, at_index("xs", "0", "ok = len(xs) > 1", "if ok:", *front("ok = item > 3", depth=1),
                                        "return ok"),
     m.pop_front_after_length_remedy, ONLY_LISTS),
    (m.pop_front_or_and, at_index("xs", "0", "ok = x > 0", "if not ok:", "    ok1 = len(xs) > 0", "    if ok1:",
                                  *front("ok1 = item > 3", depth=2), "    ok = ok1", "return ok"),
     m.pop_front_or_and_remedy, X_LISTS),
    # In a branch of a conditional expression, the result is declared with
    # its type and assigned the other branch first, and the branch under the `if`.
    (m.pop_front_in_branch, at_index("xs", "0", "ok = len(xs) > 0", "r: int = -1", "if ok:",
                                     *front("r = item", depth=1), "return r"),
     m.pop_front_in_branch_remedy, ONLY_LISTS),
    (m.pop_at_in_other_branch, at_index("xs", "i", "ok = len(xs) == 0", "r: float = -1.0", "if not ok:",
                                        *taken("xs", "i", "i % len(rest)", depth=1), "    r = item * 2.0", "return r"),
     m.pop_at_in_other_branch_remedy, [([float(x) for x in xs], i) for xs in LISTS for i in INDICES]),
    # A pop that a chain compares: the form writes the chain as single comparisons.
    (m.pop_front_in_range_after_and, at_index("xs", "0", "ok = x > 0", "if ok:",
                                              *front("ok = 0 < item and item < 5", depth=1), "return ok"),
     m.pop_front_in_range_after_and_remedy, X_LISTS),
    (m.pop_front_while, at_index("xs", "0", "while True:", *front("if not item > 3:", "    break", depth=1),
                                 "    <the body of the loop>"),
     m.pop_front_while_remedy, ONLY_LISTS),
    (m.pop_at_popped_while, at_index("xs", "ys.pop()", "while True:", "    i = ys.pop()",
                                     *taken("xs", "i", "i % len(rest)", depth=1), "    if not item > 3:",
                                     "        break", "    <the body of the loop>"),
     m.pop_at_popped_while_remedy, [(xs, ys) for xs in LISTS for ys in INDEX_LISTS]),
    (m.pop_front_while_else, at_index("xs", "0", "while True:", *front("if not item > 3:", depth=1),
                                      "        <the statements of the loop's 'else'>", "        break",
                                      "    <the body of the loop>"),
     m.pop_front_while_else_remedy, ONLY_LISTS),
    (m.pop_front_while_else_break, at_index("xs", "0", "ended = False", "while True:",
                                            *front("if not item > 3:", "    ended = True", "    break", depth=1),
                                            "    <the body of the loop>", "if ended:",
                                            "    <the statements of the loop's 'else'>"),
     m.pop_front_while_else_break_remedy, [(xs, rounds) for xs in LISTS for rounds in range(3)]),
    # The iterable of a `for` loop: the loop keeps its body and its `else`.
    (m.pop_front_for_else, at_index("xs", "0", *front("for j in range(item):", "    <the body of the loop>", "else:",
                                                      "    <the statements of the loop's 'else'>")),
     m.pop_front_for_else_remedy, ONLY_LISTS),
    (m.pop_front_while_after_length, at_index("xs", "0", "while True:", "    ok = len(xs) > 1", "    if ok:",
                                              *front("ok = item > 3", depth=2), "    if not ok:", "        break",
                                              "    <the body of the loop>"),
     m.pop_front_while_after_length_remedy, ONLY_LISTS),
    (m.pop_front_elif, at_index("xs", "0", "else:", *front("if item > 3:", depth=1), "        <the body of the 'if'>"),
     m.pop_front_elif_remedy, X_LISTS),
    (m.pop_front_elif_after_length, at_index("xs", "0", "else:", "    ok = len(xs) > 1", "    if ok:",
                                             *front("ok = item > 3", depth=2), "    if ok:",
                                             "        <the body of the 'if'>"),
     m.pop_front_elif_after_length_remedy, X_LISTS),
    # What Python reads before the value of an augmented assignment (its target's
    # object, index and value) and before a call's arguments (the object of the
    # method called) is read into variables before the steps that take the item.
    (m.merge_front, at_index("xs", "0", "v = xs[1]", *front("v += item", "xs[1] = v")), m.merge_front_remedy,
     [(xs,) for xs in LISTS]),
    (m.merge_front_into_last, at_index("xs", "0", "v = len(xs) - 1", "w = xs[v]", *front("w += item", "xs[v] = w")),
     m.merge_front_into_last_remedy, [(xs,) for xs in LISTS]),
    (m.merge_front_field, at_index("q.items", "0", "v = q.items", "w = v[1]", *taken("q.items", "0", "0"),
                                   "w += item", "v[1] = w"),
     m.merge_front_field_remedy, [(m.Queue(xs),) for xs in LISTS]),
    (m.append_length_of_front, at_index("xss", "0", "v = xss[0]", *taken("xss", "0", "0"), "v.append(len(item))"),
     m.append_length_of_front_remedy, [(xss,) for xss in LISTS_OF_LISTS_FRONT]),
    # The list is read before an index that could change what it denotes.
    (m.pop_admitted, at_index("q.waiting", "admit(q, c)", "items = q.waiting", "i = admit(q, c)",
                              *taken("items", "i", "i % len(rest)"), "return item"),
     m.pop_admitted_remedy, [(m.Waiting(xs), c) for xs in LISTS for c in (4, 6)]),
    (m.pop_dropped, at_index("g[0]", "drop_row(g)", "items = g[0]", "i = drop_row(g)",
                             *taken("items", "i", "i % len(rest)"), "return item"),
     m.pop_dropped_remedy, [(g,) for g in LISTS_OF_LISTS_FRONT]),
    (m.pop_row_named_by_item, at_index("g[g[0][0]]", "1", "items = g[g[0][0]]", *taken("items", "1", "1"),
                                       "return item"),
     m.pop_row_named_by_item_remedy, [([[0, 5, 6], [1, 2]],), ([[1, 5], [0, 2, 3]],), ([[0]],), ([],)]),
    (m.pop_row_after_bump, at_index("s.rows[s.n % 3]", "bump_grid(s) - 5", "items = s.rows[s.n % 3]",
                                    "i = bump_grid(s) - 5", *taken("items", "i", "i % len(rest)"), "return item"),
     m.pop_row_after_bump_remedy, [(m.Grid(rows, n),) for rows in GRIDS for n in range(3)]),
    (m.pop_row_in_range, at_index("s.rows[0]", "len(s.rows.pop()) - 1", "items = s.rows[0]",
                                  "i = len(s.rows.pop()) - 1", *taken("items", "i", "i % len(rest)"),
                                  "if 0 <= item and item < 9:", "    <the body of the 'if'>"),
     m.pop_row_in_range_remedy, [(m.Grid(rows, 0),) for rows in GRIDS]),
    # An index whose assignment runs no code cannot change what the list
    # denotes: the steps write the list as it stands.
    (m.pop_half_of_field, at_index("q.items", "n // 2", "i = n // 2", *taken("q.items", "i", "i % len(rest)"),
                                   "return item"),
     m.pop_half_of_field_remedy, [(m.Queue(xs), n) for xs in LISTS for n in range(-7, 7)]),
    # A field called `items` leaves the name free for the list's variable.
    (m.pop_of_popped_beside_field, at_index("qs.pop()", "0", "items = qs.pop()", *taken("items", "0", "0"),
                                            "return item + len(q.items)", read_into="items"),
     m.pop_of_popped_beside_field_remedy, [(qs, m.Queue(xs)) for qs in LISTS_OF_LISTS[:20] for xs in LISTS[:3]]),
    # The variable for a conditional expression's value is declared a float.
    (m.pop_front_or_zero, at_index("ws", "0", "ok = a > 0", "r: float = 0", "if ok:",
                                   *taken("ws", "0", "0", depth=1), "    r = item", "return r"),
     m.pop_front_or_zero_remedy, [([float(x) for x in xs], a) for xs in LISTS for a in (-1, 0, 1)]),
    (m.pop_front_doubled_or_count, at_index("ws", "0", "ok = a <= 0", "r: float = a", "if not ok:",
                                            *taken("ws", "0", "0", depth=1), "    r = item * 2", "return r"),
     m.pop_front_doubled_or_count_remedy, [([float(x) for x in xs], a) for xs in LISTS for a in (-1, 0, 1)]),
    # A list that a call gives, or that the model's own __getitem__ reads, is
    # read into a variable, and the advice takes items from its end.
    (m.pop_of_popped_items_taken, at_index("qs.pop()", "0", "items1 = qs.pop()", *taken("items1", "0", "0"),
                                           "return item + len(items)", read_into="items1"),
     m.pop_of_popped_items_taken_remedy, [(qs, xs) for qs in LISTS_OF_LISTS[:20] for xs in LISTS[:3]]),
    (m.pop_from_row, at_index("r[0]", "1", "items = r[0]", *taken("items", "1", "1"), "return item",
                              read_into="items"),
     m.pop_from_row_remedy, [(m.Rows(0, rows),) for rows in LISTS_OF_LISTS]),
    # A signed name reads the same wherever it stands: it is written where it
    # stands, as a name is.
    (m.pop_at_negated, at_index("xs", "-i", *taken("xs", "-i", "-i % len(rest)"), "return item"),
     m.pop_at_negated_remedy, [(xs, i) for xs in LISTS for i in INDICES]),
    (m.pop_front_or_negated, at_index("ws", "0", "ok = a > 0", "r: float = -b", "if ok:",
                                      *taken("ws", "0", "0", depth=1), "    r = item", "return r"),
     m.pop_front_or_negated_remedy, [([float(x) for x in xs], a, b) for xs in LISTS for a in (0, 1) for b in (-1, 2)]),
    (m.merge_front_into_negated, at_index("xs", "0", "v = xs[-i]", *front("v += item", "xs[-i] = v")),
     m.merge_front_into_negated_remedy, [(xs, i) for xs in LISTS for i in INDICES]),
    # A branch beside one that is more than a name or a constant: the result
    # is declared with its type's zero, the other branch assigned under `else`.
    (m.pop_front_beside_a_call, at_index("xs", "0", "ok = x > 0", "r: int = 0", "if ok:", "    r = len(xs)", "else:",
                                         *front("r = item", depth=1), "return r"),
     m.pop_front_beside_a_call_remedy, X_LISTS),
    (m.pop_half_beside_a_count, at_index("xs", "0", "ok = x > 0", "r: float = 0.0", "if ok:", "    r = len(xs)",
                                         "else:", *front("r = item / 2", depth=1), "return r"),
     m.pop_half_beside_a_count_remedy, X_LISTS),
    (m.popped_above_or_long, at_index("xs", "0", "ok = x > 0", "r: bool = False", "if ok:",
                                      *front("r = item > 3", depth=1), "else:", "    r = len(xs) > 2", "return r"),
     m.popped_above_or_long_remedy, X_LISTS),
    # A pop in a target: a plain assignment's value is read first, then each
    # target in its turn; an augmented assignment's target comes first.
    (m.pop_in_target, at_index("xs", "0", *front("xs[item] = 5")), m.pop_in_target_remedy, ONLY_LISTS),
    (m.pop_of_made_list_in_target, at_index("made_list()", "0", "items = made_list()", *taken("items", "0", "0"),
                                            "xs[item] = 5", read_into="items"),
     m.pop_of_made_list_in_target_remedy, ONLY_LISTS),
    (m.pop_in_target_after_value, at_index("xs", "0", "v = len(xs)", "w = q.items", *front("w[item] = v")),
     m.pop_in_target_after_value_remedy, [(m.Queue(ys), xs) for xs in INDEX_LISTS for ys in LISTS[:9]]),
    (m.pop_in_augmented_target, at_index("xs", "0", *front("ys[item] += len(xs)")), m.pop_in_augmented_target_remedy,
     [(xs, ys) for xs in INDEX_LISTS for ys in LISTS[:9]]),
    (m.pop_in_unpacked_target, at_index("xs", "0", "n, v = pair(len(xs))", *front("ys[item] = v")),
     m.pop_in_unpacked_target_remedy, [(xs, ys) for xs in INDEX_LISTS for ys in LISTS[:9]]),
    # An index that holds `and` and `not` is named in words as the form writes it.
    (m.pop_at_picked, at_index("xs", "pick(a > 0 and not b > 0)", "i = pick(a > 0 and not b > 0)",
                               *taken("xs", "i", "i % len(rest)"), "return item"),
     m.pop_at_picked_remedy, [(xs, a, b) for xs in LISTS for a in (0, 1) for b in (0, 1)]),
    # A branch whose value is an object: the variable is declared with the
    # class or None, and first holds None.
    (m.part_or_new, at_index("b.parts", "a", "ok = a > 0", "r: Part | None = None", "if ok:",
                             *taken("b.parts", "a", "a % len(rest)", depth=1), "    r = item", "else:",
                             "    r = new_part(b)", "return r.n"),
     m.part_or_new_remedy, [(m.Bin([m.Part(n) for n in xs], 0, []), a) for xs in LISTS for a in range(-1, 4)]),
    (m.part_or_none, at_index("b.parts", "0", "ok = a > 0", "r: Part | None = None", "if ok:",
                              *taken("b.parts", "0", "0", depth=1), "    r = item", "return r"),
     m.part_or_none_remedy, [(m.Bin([m.Part(n) for n in xs], 0, []), a) for xs in LISTS for a in (0, 1)]),
    # A branch whose value is a list: the variable is declared with the
    # list's type and first holds an empty list; beside a name, it first
    # holds the name.
    (m.row_or_made, at_index("rows", "0", "ok = a > 0", "r1: list[int] = []", "if ok:",
                             *taken("rows", "0", "0", depth=1), "    r1 = item", "else:", "    r1 = made_row(a)",
                             "r = r1"),
     m.row_or_made_remedy, [(rows, a) for rows in LISTS_OF_LISTS for a in (0, 1)]),
    (m.row_or_empty, at_index("rows", "0", "ok = a > 0", "r: list[int] = []", "if ok:",
                              *taken("rows", "0", "0", depth=1), "    r = item", "else:", "    r = []", "return r"),
     m.row_or_empty_remedy, [(rows, a) for rows in LISTS_OF_LISTS for a in (0, 1)]),
    (m.row_or_first, at_index("rows", "i", "ok = a > 0", "r1: list[int] = []", "if ok:",
                              *taken("rows", "i", "i % len(rest)", depth=1), "    r1 = item", "else:",
                              "    r1 = rows[0]", "r = r1"),
     m.row_or_first_remedy, [(rows, i, a) for rows in LISTS_OF_LISTS[:40] for i in INDICES for a in (0, 1)]),
    (m.parts_or_new, at_index("g", "a", "ok = a > 0", "r: list[Part] = []", "if ok:",
                              *taken("g", "a", "a % len(rest)", depth=1), "    r = item", "else:",
                              "    r = [Part(a)]", "return len(r)"),
     m.parts_or_new_remedy, [([[m.Part(x) for x in xs] for xs in rows], a) for rows in LISTS_OF_LISTS
                             for a in range(-1, 3)]),
    (m.grid_or_new, at_index("gs", "-2", "ok = a > 0", "r: list[list[float]] = []", "if ok:",
                             *taken("gs", "-2", "len(rest) - 2", depth=1), "    r = item", "else:",
                             "    r = [[0.5 * a]]", "return r[0][0]"),
     m.grid_or_new_remedy, [([[[float(x) for x in xs] for xs in rows] for rows in grid], a)
                            for grid in itertools.product(LISTS_OF_LISTS[:12], repeat=2) for a in (0, 1)]),
    (m.row_or_spare, at_index("rows", "0", "ok = a > 0", "r = spare", "if ok:", *taken("rows", "0", "0", depth=1),
                              "    r = item", "return total(r)"),
     m.row_or_spare_remedy, [(rows, spare, a) for rows in LISTS_OF_LISTS for spare in LISTS[:4] for a in (0, 1)]),
    (m.row_or_new_beside_len, at_index("b.rows", "a", "ok = a > 0", "r: list[int] = []", "if ok:",
                                       *counted("b.rows", "a", "a % count", "count", depth=1), "    r = item",
                                       "else:", "    r = new_row(b)", "return r[0] + len"),
     m.row_or_new_beside_len_remedy, [(m.Bin([], 0, rows), a, 3) for rows in LISTS_OF_LISTS for a in range(-1, 3)]),
    # Where the function's names hide range or len, the steps count.
    (m.front_beside_range, at_index("xs", "0", *counted("xs", "0", "0"), "return item * range"),
     m.front_beside_range_remedy, ONLY_LISTS),
    (m.second_last_beside_len, at_index("xs", "-2", *counted("xs", "-2", "count - 2", "count"), "return item + len"),
     m.second_last_beside_len_remedy, [(xs, n) for xs in LISTS for n in (0, 3)]),
    (m.at_beside_both, at_index("xs", "i", *counted("xs", "i", "i % count", "count", x="x1"), "return item + x"),
     m.at_beside_both_remedy, [(xs, i, 1, 2) for xs in LISTS for i in INDICES]),
], ids=["index-popped", "index-names-taken", "list-popped", "list-and-index-popped", "after-and", "after-or",
        "after-length", "or-and", "branch", "other-branch", "in-range-after-and", "while", "while-index-popped",
        "while-else", "while-else-break", "for-else", "while-after-length", "elif", "elif-after-length",
        "item", "computed-index", "item-of-field", "method-of-item", "list-rebound-by-index", "row-removed-by-index",
        "list-read-by-its-own-rows", "row-of-field-by-field", "list-popped-in-index", "field-computed-index",
        "list-beside-field-items", "float-branch", "float-arithmetic-branch", "list-popped-items-taken",
        "row-read-by-getitem", "negated-index", "negated-other-branch", "negated-target-index", "beside-a-call",
        "float-beside-a-count", "bool-branch", "in-target", "made-list-in-target", "target-after-value",
        "augmented-target", "unpacked-target", "index-with-and-not", "object-branch", "object-or-none",
        "list-branch-assigned", "list-branch-returned", "list-branch-beside-an-item", "list-of-objects-branch",
        "list-of-lists-branch", "list-branch-beside-a-name", "list-branch-len-hidden", "range-hidden",
        "len-hidden-from-end", "both-hidden"])
def test_pop_with_an_index_is_written_where_it_is_evaluated(refused, written_as_noted, func, note, remedy, inputs):
    exc = refused(func)
    assert str(exc).splitlines()[0].endswith(": " + POP)
    assert exc.__notes__[:-1] == [note]
    written_as_noted(note, remedy)
    Program().compile(remedy)
    for args in inputs:
        assert outcome(func, args) == outcome(remedy, args), args


# The list as written where writing it again reads the same list, whether or
# not the form reads it into a variable of its own; a list that runs code to be
# read (a call's value, an item read through the model's __getitem__) by the
# variable the form reads it into.
@pytest.mark.parametrize(("func", "list_"), [
    (m.pop_admitted, "q.waiting"), (m.pop_dropped, "g[0]"), (m.pop_row_in_range, "s.rows[0]"),
    (m.pop_half_of_field, "q.items"), (m.pop_row_named_by_item, "g[g[0][0]]"), (m.pop_front, "xs"),
    (m.front_of_made_list, "items"), (m.pop_of_popped, "items"), (m.pop_of_popped_items_taken, "items1"),
    (m.pop_from_row, "items"), (m.pop_field_of_popped, "items"),
], ids=["field-read-first", "item-read-first", "item-of-field", "field", "item-of-item", "name", "call",
        "popped", "popped-items-taken", "getitem", "field-of-popped"])
def test_the_advice_to_take_items_from_the_end_names_a_list_that_writing_again_reads_again(refused, func, list_):
    exc = refused(func)
    assert exc.__notes__[0].endswith(f"take each from the end with {list_}.pop().")


def test_an_index_the_front_end_refuses_is_refused_first_with_its_own_note(refused):
    # The pop of the index is refused, with its own note, before the pop of
    # the list it indexes.
    exc = refused(m.pop_at_popped_index_refused)
    assert str(exc).splitlines()[0].endswith(": " + POP)
    assert exc.__notes__[:-1] == [at_index("ys", "0", *taken("ys", "0", "0"), "return xs.pop(item)")]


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


# Where a branch's value is an item the form declares no variable of (an enum
# member), the note says in words what to do where the pop stands: each value
# that has an effect or may change read once into a variable, the list before
# an index that could rebind it, and the position to skip counted as Python
# counts an index that may be negative. Where the function's names hide the
# built-ins the words call, the note says so first.
@pytest.mark.parametrize(("func", "note"), [
    (m.shade_or_new, in_words("p.shades", "a", "a % len(rest)")),
    (m.shade_repainted_or_new, in_words("p.shades", "repaint(p)", "i % len(rest)", list_read=("items", "p.shades"),
                                        index_read=("i", "repaint(p)"))),
    # A list that a call gives is read into a variable first, which the rest names.
    (m.new_or_made_shade, in_words("made_shades(p)", "a - 1", "i % len(rest)", index_read=("i", "a - 1"),
                                   read_into="items")),
    (m.shade_or_new_beside_len, in_words("p.shades", "a", "a % len(rest)",
                                         before=BUILTINS_BOUND.format("'len'", "it"))),
    (m.shade_or_new_beside_both, in_words("p.shades", "a", "a % len(rest)",
                                          before=BUILTINS_BOUND.format("'range' and 'len'", "them"))),
], ids=["enum-branch", "index-rebinds-the-list", "made-list", "len-hidden", "both-hidden"])
def test_a_pop_where_no_statement_can_be_written_gets_a_note_in_words(refused, func, note):
    exc = refused(func)
    assert exc.__notes__[:-1] == [note]
