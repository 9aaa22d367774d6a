"""Chained comparisons, which are refused, beside the single comparisons
joined by `and` that the refusal's note suggests: an operand the chain shares
that is more than a name, a constant or an attribute is assigned to a
variable first, with the operands before it that are more than a name or a
constant."""

from dataclasses import dataclass


def in_range(lo: int, x: int, hi: int) -> bool:
    return lo <= x < hi


def in_range_remedy(lo: int, x: int, hi: int) -> bool:
    return lo <= x and x < hi


def all_equal(a: int, b: int, c: int) -> bool:
    return a == b == c


def all_equal_remedy(a: int, b: int, c: int) -> bool:
    return a == b and b == c


def increasing(a: int, b: int, c: int, d: int) -> bool:
    return a < b < c < d


def increasing_remedy(a: int, b: int, c: int, d: int) -> bool:
    return a < b and b < c and c < d


def between_sums(xs: list[int], lo: int, hi: int) -> bool:
    if lo + 1 < len(xs) <= hi * 2:
        return True
    return False


def between_sums_remedy(xs: list[int], lo: int, hi: int) -> bool:
    v = lo + 1
    w = len(xs)
    if v < w and w <= hi * 2:
        return True
    return False


def popped_in_range(xs: list[int]) -> bool:
    return 0 < xs.pop() < 5


def popped_in_range_remedy(xs: list[int]) -> bool:
    v = xs.pop()
    return 0 < v and v < 5


def popped_with_names_taken(v: int, xs: list[int]) -> bool:
    ok = v < xs.pop() < 5
    w = 2.5
    return ok and w > 0.0


def popped_with_names_taken_remedy(v: int, xs: list[int]) -> bool:
    v1 = xs.pop()
    ok = v < v1 and v1 < 5
    w = 2.5
    return ok and w > 0.0


def length_below_popped(xs: list[int]) -> bool:
    return len(xs) < xs.pop() < 10


def length_below_popped_remedy(xs: list[int]) -> bool:
    v = len(xs)
    w = xs.pop()
    return v < w and w < 10


def item_in_range(xs: list[int], i: int) -> bool:
    return -1 < xs[i] <= 5


def item_in_range_remedy(xs: list[int], i: int) -> bool:
    v = xs[i]
    return -1 < v and v <= 5


@dataclass
class Box:
    x: int


@dataclass
class Crate:
    box: Box


def field_in_range(c: Crate) -> bool:
    return 0 < c.box.x < 5


def field_in_range_remedy(c: Crate) -> bool:
    return 0 < c.box.x and c.box.x < 5


def popped_third(a: int, b: int, xs: list[int]) -> bool:
    return a < b < xs.pop() < 5


# ---- chains where the code before the statement does not run once each time
# the chain is evaluated, beside the forms the note gives for each place ----

def popped_after_and(x: int, xs: list[int]) -> bool:
    return x > 0 and 0 < xs.pop() < 5


def popped_after_and_remedy(x: int, xs: list[int]) -> bool:
    ok = x > 0
    if ok:
        v = xs.pop()
        ok = 0 < v and v < 5
    return ok


def popped_after_and_assigned_before(x: int, xs: list[int]) -> bool:
    v = xs.pop()
    return x > 0 and 0 < v and v < 5


def popped_after_or(x: int, xs: list[int]) -> bool:
    return x > 0 or 0 < xs.pop() < 5


def popped_after_or_remedy(x: int, xs: list[int]) -> bool:
    ok = x > 0
    if not ok:
        v = xs.pop()
        ok = 0 < v and v < 5
    return ok


def popped_after_two(x: int, y: int, xs: list[int]) -> bool:
    return x > 0 and y > 0 and 0 < xs.pop() < 5


def popped_after_two_remedy(x: int, y: int, xs: list[int]) -> bool:
    ok = x > 0 and y > 0
    if ok:
        v = xs.pop()
        ok = 0 < v and v < 5
    return ok


def popped_in_or_and(x: int, y: int, xs: list[int]) -> bool:
    return x > 0 or (y > 0 and 0 < xs.pop() < 5)


def popped_in_or_and_remedy(x: int, y: int, xs: list[int]) -> bool:
    ok = x > 0
    if not ok:
        ok = y > 0
        if ok:
            v = xs.pop()
            ok = 0 < v and v < 5
    return ok


def popped_in_branch(x: int, xs: list[int]) -> bool:
    return (0 < xs.pop() < 5) if x > 0 else False


def popped_in_branch_remedy(x: int, xs: list[int]) -> bool:
    if x > 0:
        v = xs.pop()
        return 0 < v and v < 5
    return False


def popped_in_branch_assigned_before(x: int, xs: list[int]) -> bool:
    v = xs.pop()
    return (0 < v and v < 5) if x > 0 else False


def popped_in_other_branch(x: int, xs: list[int]) -> bool:
    return False if x > 0 else 0 < xs.pop() < 5


def popped_in_other_branch_remedy(x: int, xs: list[int]) -> bool:
    if not x > 0:
        v = xs.pop()
        return 0 < v and v < 5
    return False


def popped_in_nested_test(x: int, xs: list[int]) -> int:
    return x if x > 0 else (1 if 0 < xs.pop() < 5 else 2)


def popped_in_nested_test_remedy(x: int, xs: list[int]) -> int:
    if x > 0:
        return x
    v = xs.pop()
    return 1 if 0 < v and v < 5 else 2


def popped_while(xs: list[int]) -> int:
    n = 0
    while 0 < xs.pop() < 5:
        n += 1
    return n


def popped_while_remedy(xs: list[int]) -> int:
    n = 0
    while True:
        v = xs.pop()
        if not (0 < v and v < 5):
            break
        n += 1
    return n


def popped_while_else(xs: list[int]) -> int:
    n = 0
    while 0 < xs.pop() < 5:
        n += 1
        if n > 2:
            break
    else:
        n = n + 10
    return n


def popped_while_else_remedy(xs: list[int]) -> int:
    n = 0
    while True:
        v = xs.pop()
        if not (0 < v and v < 5):
            n = n + 10
            break
        n += 1
        if n > 2:
            break
    return n


def length_below_popped_while(xs: list[int]) -> int:
    n = 0
    while len(xs) < xs.pop() < 10:
        n += 1
    return n


def length_below_popped_while_remedy(xs: list[int]) -> int:
    n = 0
    while True:
        v = len(xs)
        w = xs.pop()
        if not (v < w and w < 10):
            break
        n += 1
    return n


def popped_first_in_while(xs: list[int]) -> int:
    n = 0
    while 0 < xs.pop() < 5 and n < 2:
        n += 1
    return n


def popped_first_in_while_remedy(xs: list[int]) -> int:
    n = 0
    while True:
        v = xs.pop()
        if not (0 < v and v < 5 and n < 2):
            break
        n += 1
    return n


def popped_while_not(xs: list[int]) -> int:
    n = 0
    while not 0 < xs.pop() < 5:
        n += 1
    return n


def popped_while_not_remedy(xs: list[int]) -> int:
    n = 0
    while True:
        v = xs.pop()
        if 0 < v and v < 5:
            break
        n += 1
    return n


def popped_while_after_and(xs: list[int]) -> int:
    n = 0
    while n < 2 and 0 < xs.pop() < 5:
        n += 1
    return n


def popped_while_after_and_remedy(xs: list[int]) -> int:
    n = 0
    while True:
        ok = n < 2
        if ok:
            v = xs.pop()
            ok = 0 < v and v < 5
        if not ok:
            break
        n += 1
    return n


def popped_elif(x: int, xs: list[int]) -> int:
    if x > 0:
        return 1
    elif 0 < xs.pop() < 5:
        return 2
    elif x < -1:
        return 3
    return 4


def popped_elif_remedy(x: int, xs: list[int]) -> int:
    if x > 0:
        return 1
    else:
        v = xs.pop()
        if 0 < v and v < 5:
            return 2
        elif x < -1:
            return 3
    return 4


def popped_elif_assigned_before(x: int, xs: list[int]) -> int:
    v = xs.pop()
    if x > 0:
        return 1
    elif 0 < v and v < 5:
        return 2
    elif x < -1:
        return 3
    return 4


def popped_elif_after_and(x: int, y: int, xs: list[int]) -> int:
    if x > 0:
        return 1
    elif y > 0 and 0 < xs.pop() < 5:
        return 2
    return 3


def popped_elif_after_and_remedy(x: int, y: int, xs: list[int]) -> int:
    if x > 0:
        return 1
    else:
        ok = y > 0
        if ok:
            v = xs.pop()
            ok = 0 < v and v < 5
        if ok:
            return 2
    return 3


def popped_third_while(a: int, b: int, xs: list[int]) -> int:
    n = 0
    while a < b < xs.pop() < 5:
        n += 1
    return n


def popped_third_while_remedy(a: int, b: int, xs: list[int]) -> int:
    n = 0
    while True:
        ok = a < b
        if ok:
            v = xs.pop()
            ok = b < v and v < 5
        if not ok:
            break
        n += 1
    return n


# Where the code before the statement runs once each time the chain does, the
# note is the one of a chain in a return: an `if` inside an `else:` block (not
# an `elif`), and a statement of a loop's body.
def popped_in_else_block(x: int, xs: list[int]) -> int:
    if x > 0:
        return 1
    else:
        if 0 < xs.pop() < 5:
            return 2
    return 3


def popped_in_else_block_remedy(x: int, xs: list[int]) -> int:
    if x > 0:
        return 1
    else:
        v = xs.pop()
        if 0 < v and v < 5:
            return 2
    return 3


def popped_in_loop_body(n: int, xs: list[int]) -> int:
    count = 0
    for k in range(n):
        if 0 < xs.pop() < 5:
            count += 1
    return count


def popped_in_loop_body_remedy(n: int, xs: list[int]) -> int:
    count = 0
    for k in range(n):
        v = xs.pop()
        if 0 < v and v < 5:
            count += 1
    return count


# ---- an operand the front end refuses itself ----

def popped_at_popped_in_range(xs: list[int], ys: list[int]) -> bool:
    return 0 < xs.pop(ys.pop()) < 5


# The pop's note followed: the item is taken, and the chain is left.
def popped_at_popped_in_range_taken(xs: list[int], ys: list[int]) -> bool:
    i = ys.pop()
    item = xs[i]
    rest: list[int] = []
    for k in range(len(xs)):
        if k != i and k != len(xs) + i:
            rest.append(xs[k])
    xs.clear()
    xs.extend(rest)
    return 0 < item < 5


# Then the chain's note followed.
def popped_at_popped_in_range_remedy(xs: list[int], ys: list[int]) -> bool:
    i = ys.pop()
    item = xs[i]
    rest: list[int] = []
    for k in range(len(xs)):
        if k != i and k != len(xs) + i:
            rest.append(xs[k])
    xs.clear()
    xs.extend(rest)
    return 0 < item and item < 5
