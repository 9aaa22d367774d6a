"""Chained comparisons, which are refused, beside the single comparisons
joined by `and` that the refusal's note suggests: an operand the chain shares
that holds a call is assigned to a variable first, with the operands before
it that are more than a name or a constant; any other is written at both its
reads."""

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


def popped_third_remedy(a: int, b: int, xs: list[int]) -> bool:
    ok = a < b
    if ok:
        v = xs.pop()
        ok = b < v and v < 5
    return ok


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
        ok1 = y > 0
        if ok1:
            v = xs.pop()
            ok1 = 0 < v and v < 5
        ok = ok1
    return ok


def popped_in_branch(x: int, xs: list[int]) -> bool:
    return (0 < xs.pop() < 5) if x > 0 else False


def popped_in_branch_remedy(x: int, xs: list[int]) -> bool:
    ok = x > 0
    r = False
    if ok:
        v = xs.pop()
        r = 0 < v and v < 5
    return r


def popped_in_branch_assigned_before(x: int, xs: list[int]) -> bool:
    v = xs.pop()
    return (0 < v and v < 5) if x > 0 else False


def popped_in_other_branch(x: int, xs: list[int]) -> bool:
    return False if x > 0 else 0 < xs.pop() < 5


def popped_in_other_branch_remedy(x: int, xs: list[int]) -> bool:
    ok = x > 0
    r = False
    if not ok:
        v = xs.pop()
        r = 0 < v and v < 5
    return r


def popped_in_nested_test(x: int, xs: list[int]) -> int:
    return x if x > 0 else (1 if 0 < xs.pop() < 5 else 2)


def popped_in_nested_test_remedy(x: int, xs: list[int]) -> int:
    ok = x > 0
    r = x
    if not ok:
        v = xs.pop()
        r = 1 if 0 < v and v < 5 else 2
    return r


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
        else:
            if x < -1:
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


# ---- guards that read what the moved code changes, a loop's `else` that ends
# the loop around it, and conditions nested in one another, beside the forms
# the note gives ----

def popped_after_length(xs: list[int]) -> bool:
    return len(xs) > 0 and 0 < xs.pop() < 5


def popped_after_length_remedy(xs: list[int]) -> bool:
    ok = len(xs) > 0
    if ok:
        v = xs.pop()
        ok = 0 < v and v < 5
    return ok


def popped_unless_empty(xs: list[int]) -> bool:
    return len(xs) == 0 or 0 < xs.pop() < 5


def popped_unless_empty_remedy(xs: list[int]) -> bool:
    ok = len(xs) == 0
    if not ok:
        v = xs.pop()
        ok = 0 < v and v < 5
    return ok


def count_light(weights: list[float], cap: float) -> int:
    n = 0
    while len(weights) > 0 and 0.0 < weights.pop() <= cap:
        n += 1
    return n


def count_light_remedy(weights: list[float], cap: float) -> int:
    n = 0
    while True:
        ok = len(weights) > 0
        if ok:
            v = weights.pop()
            ok = 0.0 < v and v <= cap
        if not ok:
            break
        n += 1
    return n


def popped_in_length_branch(xs: list[int]) -> bool:
    return (0 < xs.pop() < 5) if len(xs) > 0 else False


def popped_in_length_branch_remedy(xs: list[int]) -> bool:
    ok = len(xs) > 0
    r = False
    if ok:
        v = xs.pop()
        r = 0 < v and v < 5
    return r


def popped_in_other_length_branch(xs: list[int]) -> int:
    return -1 if len(xs) == 0 else (1 if 0 < xs.pop() < 5 else 2)


def popped_in_other_length_branch_remedy(xs: list[int]) -> int:
    ok = len(xs) == 0
    r = -1
    if not ok:
        v = xs.pop()
        r = 1 if 0 < v and v < 5 else 2
    return r


def popped_elif_after_length(x: int, xs: list[int]) -> int:
    if x > 0:
        return 1
    elif len(xs) > 0 and 0 < xs.pop() < 5:
        return 2
    return 3


def popped_elif_after_length_remedy(x: int, xs: list[int]) -> int:
    if x > 0:
        return 1
    else:
        ok = len(xs) > 0
        if ok:
            v = xs.pop()
            ok = 0 < v and v < 5
        if ok:
            return 2
    return 3


def popped_while_else_break(xs: list[int], rounds: int) -> int:
    n = 0
    for r in range(rounds):
        while 0 < xs.pop() < 5:
            n += 1
            if n > 3:
                break
        else:
            n = n + 10
            break
        n = n + 100
    return n


def popped_while_else_break_remedy(xs: list[int], rounds: int) -> int:
    n = 0
    for r in range(rounds):
        ended = False
        while True:
            v = xs.pop()
            if not (0 < v and v < 5):
                ended = True
                break
            n += 1
            if n > 3:
                break
        if ended:
            n = n + 10
            break
        n = n + 100
    return n


def popped_while_else_continue(xs: list[int], rounds: int) -> int:
    n = 0
    for r in range(rounds):
        while 0 < xs.pop() < 5:
            n += 1
        else:
            if n > 1:
                continue
            n = n + 10
        n = n + 100
    return n


def popped_while_else_continue_remedy(xs: list[int], rounds: int) -> int:
    n = 0
    for r in range(rounds):
        ended = False
        while True:
            v = xs.pop()
            if not (0 < v and v < 5):
                ended = True
                break
            n += 1
        if ended:
            if n > 1:
                continue
            n = n + 10
        n = n + 100
    return n


def popped_while_else_inner_loop(xs: list[int], rounds: int) -> int:
    # The `break` of the loop inside the `else` ends that loop alone.
    n = 0
    for r in range(rounds):
        while 0 < xs.pop() < 5:
            n += 1
        else:
            for k in range(3):
                n = n + 10
                break
    return n


def popped_while_else_inner_loop_remedy(xs: list[int], rounds: int) -> int:
    # The `break` of the loop inside the `else` ends that loop alone.
    n = 0
    for r in range(rounds):
        while True:
            v = xs.pop()
            if not (0 < v and v < 5):
                for k in range(3):
                    n = n + 10
                    break
                break
            n += 1
    return n


def count_light_else_break(weights: list[float], cap: float, rounds: int) -> int:
    n = 0
    for r in range(rounds):
        while len(weights) > 0 and 0.0 < weights.pop() <= cap:
            n += 1
        else:
            n = n + 10
            break
        n = n + 100
    return n


def count_light_else_break_remedy(weights: list[float], cap: float, rounds: int) -> int:
    n = 0
    for r in range(rounds):
        ended = False
        while True:
            ok = len(weights) > 0
            if ok:
                v = weights.pop()
                ok = 0.0 < v and v <= cap
            if not ok:
                ended = True
                break
            n += 1
        if ended:
            n = n + 10
            break
        n = n + 100
    return n


def count_light_else(weights: list[float], cap: float) -> int:
    n = 0
    while len(weights) > 0 and 0.0 < weights.pop() <= cap:
        n += 1
        if n > 2:
            break
    else:
        n = n + 10
    return n


def count_light_else_remedy(weights: list[float], cap: float) -> int:
    n = 0
    while True:
        ok = len(weights) > 0
        if ok:
            v = weights.pop()
            ok = 0.0 < v and v <= cap
        if not ok:
            n = n + 10
            break
        n += 1
        if n > 2:
            break
    return n


def popped_in_branch_after_and(x: int, y: int, xs: list[int]) -> bool:
    return x > 0 and ((0 < xs.pop() < 5) if y > 0 else False)


def popped_in_branch_after_and_remedy(x: int, y: int, xs: list[int]) -> bool:
    ok = x > 0
    if ok:
        ok1 = y > 0
        r = False
        if ok1:
            v = xs.pop()
            r = 0 < v and v < 5
        ok = r
    return ok


def popped_in_other_branch_after_or(x: int, y: int, xs: list[int]) -> bool:
    return x > 0 or (True if y > 0 else 0 < xs.pop() < 5)


def popped_in_other_branch_after_or_remedy(x: int, y: int, xs: list[int]) -> bool:
    ok = x > 0
    if not ok:
        ok1 = y > 0
        r = True
        if not ok1:
            v = xs.pop()
            r = 0 < v and v < 5
        ok = r
    return ok


def popped_after_and_in_branch(x: int, y: int, xs: list[int]) -> bool:
    return (y > 0 and 0 < xs.pop() < 5) if x > 0 else False


# One reading of the note, which describes the form in words.
def popped_after_and_in_branch_remedy(x: int, y: int, xs: list[int]) -> bool:
    ok = x > 0
    r = False
    if ok:
        ok1 = y > 0
        if ok1:
            v = xs.pop()
            ok1 = 0 < v and v < 5
        r = ok1
    return r


def popped_third_after_and(x: int, a: int, b: int, xs: list[int]) -> bool:
    return x > 0 and a < b < xs.pop() < 5


# One reading of the note, which describes the form in words.
def popped_third_after_and_remedy(x: int, a: int, b: int, xs: list[int]) -> bool:
    ok = x > 0
    if ok:
        ok1 = a < b
        if ok1:
            v = xs.pop()
            ok1 = b < v and v < 5
        ok = ok1
    return ok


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
    rest = xs.copy()
    xs.clear()
    for k in range(len(rest)):
        if k != i % len(rest):
            xs.append(rest[k])
    return 0 < item and item < 5


# The form the note gave before, which tests the guard again after the pop.
def popped_after_length_tested_again(xs: list[int]) -> bool:
    v = 0
    if len(xs) > 0:
        v = xs.pop()
    return len(xs) > 0 and 0 < v and v < 5


def count_light_tested_again(weights: list[float], cap: float) -> int:
    n = 0
    while True:
        v = 0.0
        if len(weights) > 0:
            v = weights.pop()
        if not (len(weights) > 0 and 0.0 < v and v <= cap):
            break
        n += 1
    return n


# In a branch of a conditional expression whose other branch is more than a
# name or a constant: no form assigns the result before the `if`.
def popped_beside_a_call(x: int, xs: list[int]) -> bool:
    return (len(xs) > 2) if x > 0 else 0 < xs.pop() < 5


@dataclass
class Counter:
    n: int


def bump(s: Counter) -> int:
    s.n += 10
    return 5


# Chains with nothing to move, joined by `and` in their place wherever they stand.
def steps_below(n: int, b: int) -> int:
    while n < 10 and 0 <= n < b:
        n += 1
    return n


def positive_in_range(a: int, b: int) -> int:
    if a > 0 and 0 < a < b:
        return 1
    return 0


def zero_or_in_range(a: int, b: int) -> bool:
    return a == 0 or 0 < a < b


def scaled_in_range(a: int, b: int) -> int:
    return (a - b) * (1 if 0 < a < b else 2)


def in_range_in_branch(a: int, b: int, xs: list[int]) -> int:
    return (1 if 0 < a < b else 2) if a > 0 else len(xs)


def in_range_beside_or(a: int, b: int) -> int:
    if 0 < a < b and (a > 0 or b > 0):
        return 1
    return 0


def outside_or_in_range(a: int, b: int) -> bool:
    return not (a > 5 or 0 < a < b)


def field_below_a_call(s: Counter) -> bool:
    return 0 < s.n < bump(s)


def two_chains(x: int, y: int, n: int) -> int:
    if 0 <= x < n and 0 <= y < n:
        return 1
    return 0


# Shared operands without a call, written at both reads: a sign, an item,
# arithmetic, `not`, beside a guard that the object is there.
@dataclass
class Node:
    value: int
    next: "Node | None"


def node_in_range(node: Node | None) -> int:
    n = 0
    if node is not None and 0 < -node.value < 10:
        n = 1
    return n


def node_in_range_in_branch(node: Node | None) -> bool:
    ok = (0 < -node.value < 10) if node is not None else False
    return ok


def node_out_of_range(node: Node | None) -> bool:
    return node is None or 0 < node.value + 1 <= 5


def walked_in_range(head: Node | None) -> int:
    n = 0
    cur = head
    while cur is not None and 0 < -cur.value < 10:
        n += 1
        cur = cur.next
    return n


def item_below(xs: list[int], a: int) -> int:
    n = 0
    while n < 5 and n < len(xs) and 0 <= xs[n] < a:
        n += 1
    return n


def items_ordered(xs: list[int]) -> bool:
    if xs[0] <= xs[1] <= xs[2]:
        return True
    return False


def negated_flag_between(a: bool, b: bool, flag: bool) -> bool:
    return a <= (not flag) <= b


# A `not` second in a run of `and`, beside the chain's joins.
def unflagged_in_range(a: int, b: int, flag: bool) -> bool:
    return a > 0 and not flag and 0 < a < b


# A run of `and` in parentheses beside the chain's own joins it.
def both_positive_in_range(a: int, b: int) -> bool:
    return (a > 0 and b > 0) and 0 < a < b


# The first operand, a call, is evaluated before the field the chain shares.
def bumped_beyond_field(s: Counter) -> int:
    if bump(s) > 3 > -s.n > -10:
        return 1
    return 0


# Powers and items of a sum, with the parentheses each needs.
def powers_in_range(a: int, b: int, xs: list[int]) -> bool:
    return 0 < (a ** b) ** 2 <= a ** b ** 2 < ([a] + xs)[0] + 9


# A field the chain shares, read again after a later operand's call changes it.
def field_beside_a_call(s: Counter) -> bool:
    return 0 < s.n < bump(s) < 9


def field_beside_a_call_remedy(s: Counter) -> bool:
    v = s.n
    ok = 0 < v
    if ok:
        w = bump(s)
        ok = v < w and w < 9
    return ok


# Code that neither has an effect nor raises moves before the test, unguarded.
def negated_in_range_after_and(a: int, b: int) -> bool:
    return a > 0 and 0 < -b < 5


# An augmented assignment to an item reads its target before its value.
def last_counted_in_range(xs: list[int]) -> int:
    xs[-1] += 1 if 0 < xs.pop() < 5 else 0
    return len(xs)


def last_counted_in_range_remedy(xs: list[int]) -> int:
    v = xs[-1]
    w = xs.pop()
    v += 1 if 0 < w and w < 5 else 0
    xs[-1] = v
    return len(xs)


# A starred item beside the chain, printed as it pastes back.
def popped_beside_starred(xs: list[int], ys: list[int]) -> int:
    n = (0 < xs.pop() < 5) + len([*ys, 1])
    return n


def popped_beside_starred_remedy(xs: list[int], ys: list[int]) -> int:
    v = xs.pop()
    n = (0 < v and v < 5) + len([*ys, 1])
    return n


# The first operand, a call, is read first where the second is read into a
# variable before a later operand's call.
def bumped_below_item(xs: list[int], s: Counter, a: int) -> int:
    if bump(s) < xs[0] < len(xs) < a:
        return 1
    return 0


def bumped_below_item_remedy(xs: list[int], s: Counter, a: int) -> int:
    v = bump(s)
    w = xs[0]
    ok = v < w
    if ok:
        v1 = len(xs)
        ok = w < v1 and v1 < a
    if ok:
        return 1
    return 0


# An item read into a variable before a later operand's call is read only
# where the comparisons before it hold, as Python reads it.
def item_between_length(x: int, xs: list[int], ys: list[int]) -> bool:
    return 0 < x < xs[0] < len(ys) < 9


def item_between_length_remedy(x: int, xs: list[int], ys: list[int]) -> bool:
    ok = 0 < x
    if ok:
        v = xs[0]
        ok1 = x < v
        if ok1:
            w = len(ys)
            ok1 = v < w and w < 9
        ok = ok1
    return ok


# A signed name reads the same before and after the call: it is written where
# it stands, as a name is.
def negated_below_popped(xs: list[int], a: int) -> bool:
    return -a < xs.pop() < 5


def negated_below_popped_remedy(xs: list[int], a: int) -> bool:
    v = xs.pop()
    return -a < v and v < 5


# A signed field is read before the call that may change it, as the field is.
def negated_field_beside_a_call(s: Counter) -> bool:
    return 0 < -s.n < bump(s) < 9


def negated_field_beside_a_call_remedy(s: Counter) -> bool:
    v = -s.n
    ok = 0 < v
    if ok:
        w = bump(s)
        ok = v < w and w < 9
    return ok


# An item read through the model's own __getitem__, and `==` through its own
# __eq__, run the model's code: a chain that shares them reads them once, as it
# reads an operand that holds a call.
@dataclass
class Counted:
    reads: int
    values: list[int]

    def __getitem__(self, i: int) -> int:
        self.reads += 1
        return self.values[i]


@dataclass(eq=False)
class Tally:
    n: int
    seen: list[int]

    def __eq__(self, other: "Tally") -> bool:
        self.seen.append(other.n)
        return self.n == other.n


def counted_in_range(c: Counted, a: int) -> bool:
    return 0 <= c[0] < a


def counted_in_range_remedy(c: Counted, a: int) -> bool:
    v = c[0]
    return 0 <= v and v < a


# How many comparisons `p` made is part of the result (Tally compares by
# its own __eq__, so the arguments after a call cannot tell).
def tallied_between(p: Tally, q: Tally, a: bool, b: bool) -> int:
    return (a <= (p == q) <= b) + 100 * len(p.seen)


def tallied_between_remedy(p: Tally, q: Tally, a: bool, b: bool) -> int:
    v = p == q
    return (a <= v and v <= b) + 100 * len(p.seen)


def counted_below_length(c: Counted, xs: list[int]) -> bool:
    return 0 <= c[0] < len(xs) < 9


def counted_below_length_remedy(c: Counted, xs: list[int]) -> bool:
    v = c[0]
    ok = 0 <= v
    if ok:
        w = len(xs)
        ok = v < w and w < 9
    return ok


# An item read through __getitem__ at an index that holds a call holds a call.
def counted_at_length(c: Counted, xs: list[int]) -> bool:
    return 0 <= c[len(xs) - 2] < 5


def counted_at_length_remedy(c: Counted, xs: list[int]) -> bool:
    v = c[len(xs) - 2]
    return 0 <= v and v < 5


# The first operand is no operand the chain shares: only the call is named.
def counted_below_popped(c: Counted, xs: list[int]) -> bool:
    return c[0] <= xs.pop() < 5


def counted_below_popped_remedy(c: Counted, xs: list[int]) -> bool:
    v = c[0]
    w = xs.pop()
    return v <= w and w < 5


def counted_beside_a_call(x: int, xs: list[int], c: Counted) -> bool:
    return (len(xs) > 2) if x > 0 else 0 < c[0] < 5


def counted_and_popped_beside_a_call(x: int, xs: list[int], c: Counted) -> bool:
    return (len(xs) > 2) if x > 0 else 0 < c[0] < xs.pop() < 5


# Chains after a call whose value the test takes as a truth value: the form
# writes that truth value by the type the call's declaration gives it.
def ready(n: int) -> bool:
    return n > 0


def counted_down(n: int) -> int:
    return n - 1


def halved(n: int) -> float:
    return n / 2


def row_of(n: int) -> list[int]:
    return [n] if n > 0 else []


def box_of(n: int) -> Box | None:
    return Box(n) if n > 0 else None


def met_later(n: int) -> bool:
    return n > 1


@dataclass
class Gauge:
    n: int

    def ready(self) -> bool:
        return self.n > 0


def popped_while_ready(n: int, xs: list[int]) -> int:
    k = 0
    while ready(n) and 0 < xs.pop() < 5:
        k += 1
    return k


def popped_if_counted_down(n: int, xs: list[int]) -> int:
    if counted_down(n) and 0 < xs.pop() < 5:
        return 1
    return 0


def popped_unless_halved(n: int, xs: list[int]) -> int:
    if not halved(n) or 0 < xs.pop() < 5:
        return 1
    return 0


def popped_if_row(n: int, xs: list[int]) -> int:
    if row_of(n) and 0 < xs.pop() < 5:
        return 1
    return 0


def popped_if_box(n: int, xs: list[int]) -> int:
    if box_of(n) and 0 < xs.pop() < 5:
        return 1
    return 0


def popped_if_gauge_ready(g: Gauge, xs: list[int]) -> int:
    if g.ready() and 0 < xs.pop() < 5:
        return 1
    return 0


def popped_if_smaller(n: int, xs: list[int]) -> int:
    if min(n, len(xs)) and 0 < xs.pop() < 5:
        return 1
    return 0


def popped_if_absolute(n: int, xs: list[int]) -> int:
    if abs(n) and 0 < xs.pop() < 5:
        return 1
    return 0


# A function the compiler has not met when it refuses the chain: its type is
# not read before it is registered, and the note is in words.
def popped_before_met_later(n: int, xs: list[int]) -> int:
    if 0 < xs.pop() < 5 and met_later(n):
        return 1
    return 0


# `ready` read after the chain: its truth value is written by the type of the
# function the name denotes, where that function is the one registered.
def popped_then_ready(n: int, xs: list[int]) -> int:
    if 0 < xs.pop() < 5 and ready(n):
        return 1
    return 0
