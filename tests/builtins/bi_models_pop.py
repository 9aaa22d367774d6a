"""list.pop() with an index, which is refused, beside the forms the refusal's
note suggests instead where the index is one integer."""

from dataclasses import dataclass
from enum import Enum


@dataclass
class Queue:
    items: list[int]


def pop_front(xs: list[int]) -> int:
    return xs.pop(0)


def pop_front_keyword(xs: list[int]) -> int:
    return xs.pop(index=0)


def pop_front_remedy(xs: list[int]) -> int:
    item = xs[0]
    rest = xs.copy()
    xs.clear()
    for k in range(len(rest)):
        if k != 0:
            xs.append(rest[k])
    return item


def pop_at(xs: list[int], i: int) -> int:
    return xs.pop(i)


def pop_at_remedy(xs: list[int], i: int) -> int:
    item = xs[i]
    rest = xs.copy()
    xs.clear()
    for k in range(len(rest)):
        if k != i % len(rest):
            xs.append(rest[k])
    return item


def pop_two_arguments(xs: list[int]) -> int:
    return xs.pop(0, 1)


def pop_starred(xs: list[int], at: list[int]) -> int:
    return xs.pop(*at)


def pop_field(q: Queue) -> int:
    return q.items.pop(0)


def pop_field_remedy(q: Queue) -> int:
    item = q.items[0]
    rest = q.items.copy()
    q.items.clear()
    for k in range(len(rest)):
        if k != 0:
            q.items.append(rest[k])
    return item


def pop_last(xs: list[int]) -> int:
    return xs.pop(-1)


def pop_from_the_end(xs: list[int]) -> int:
    return xs.pop()


def pop_mapping(xs: list[int], kw: int) -> int:
    return xs.pop(**kw)


def pop_float(xs: list[int]) -> int:
    return xs.pop(1.5)


def pop_float_variable(xs: list[int], x: float) -> int:
    return xs.pop(x)


def pop_half(xs: list[int], n: int) -> int:
    return xs.pop(n // 2)


def pop_half_remedy(xs: list[int], n: int) -> int:
    i = n // 2
    item = xs[i]
    rest = xs.copy()
    xs.clear()
    for k in range(len(rest)):
        if k != i % len(rest):
            xs.append(rest[k])
    return item


# ---- an index that calls something, and pops where the code before the
# statement does not run once each time the call is evaluated, beside the
# forms the note gives ----

def pop_at_popped(xs: list[int], ys: list[int]) -> int:
    return xs.pop(ys.pop())


def pop_at_popped_remedy(xs: list[int], ys: list[int]) -> int:
    i = ys.pop()
    item = xs[i]
    rest = xs.copy()
    xs.clear()
    for k in range(len(rest)):
        if k != i % len(rest):
            xs.append(rest[k])
    return item


def pop_at_popped_names_taken(xs: list[int], ys: list[int], i: int) -> int:
    return xs.pop(ys.pop()) + i


def pop_at_popped_names_taken_remedy(xs: list[int], ys: list[int], i: int) -> int:
    i1 = ys.pop()
    item = xs[i1]
    rest = xs.copy()
    xs.clear()
    for k in range(len(rest)):
        if k != i1 % len(rest):
            xs.append(rest[k])
    return item + i


def pop_front_after_and(x: int, xs: list[int]) -> bool:
    return x > 0 and xs.pop(0) > 3


def pop_front_after_and_remedy(x: int, xs: list[int]) -> bool:
    ok = x > 0
    if ok:
        item = xs[0]
        rest = xs.copy()
        xs.clear()
        for k in range(len(rest)):
            if k != 0:
                xs.append(rest[k])
        ok = item > 3
    return ok


def pop_front_while(xs: list[int]) -> int:
    n = 0
    while xs.pop(0) > 3:
        n += 1
    return n


def pop_front_while_remedy(xs: list[int]) -> int:
    n = 0
    while True:
        item = xs[0]
        rest = xs.copy()
        xs.clear()
        for k in range(len(rest)):
            if k != 0:
                xs.append(rest[k])
        if not item > 3:
            break
        n += 1
    return n


def pop_at_popped_while(xs: list[int], ys: list[int]) -> int:
    n = 0
    while xs.pop(ys.pop()) > 3:
        n += 1
    return n


def pop_at_popped_while_remedy(xs: list[int], ys: list[int]) -> int:
    n = 0
    while True:
        i = ys.pop()
        item = xs[i]
        rest = xs.copy()
        xs.clear()
        for k in range(len(rest)):
            if k != i % len(rest):
                xs.append(rest[k])
        if not item > 3:
            break
        n += 1
    return n


def pop_front_elif(x: int, xs: list[int]) -> int:
    if x > 0:
        return 1
    elif xs.pop(0) > 3:
        return 2
    return 3


def pop_front_elif_remedy(x: int, xs: list[int]) -> int:
    if x > 0:
        return 1
    else:
        item = xs[0]
        rest = xs.copy()
        xs.clear()
        for k in range(len(rest)):
            if k != 0:
                xs.append(rest[k])
        if item > 3:
            return 2
    return 3


# ---- an index counted from the end, a list that calls something, and pops
# evaluated on conditions, beside the forms the note gives ----

def pop_second_last(xs: list[int]) -> int:
    return xs.pop(-2)


def pop_second_last_remedy(xs: list[int]) -> int:
    item = xs[-2]
    rest = xs.copy()
    xs.clear()
    for k in range(len(rest)):
        if k != len(rest) - 2:
            xs.append(rest[k])
    return item


def pop_of_popped(qs: list[list[int]]) -> int:
    return qs.pop().pop(0)


def pop_of_popped_remedy(qs: list[list[int]]) -> int:
    items = qs.pop()
    item = items[0]
    rest = items.copy()
    items.clear()
    for k in range(len(rest)):
        if k != 0:
            items.append(rest[k])
    return item


def pop_of_popped_at_popped(qs: list[list[int]], ys: list[int]) -> int:
    return qs.pop().pop(ys.pop())


def pop_of_popped_at_popped_remedy(qs: list[list[int]], ys: list[int]) -> int:
    items = qs.pop()
    i = ys.pop()
    item = items[i]
    rest = items.copy()
    items.clear()
    for k in range(len(rest)):
        if k != i % len(rest):
            items.append(rest[k])
    return item


def pop_front_after_or(x: int, xs: list[int]) -> bool:
    return x > 0 or xs.pop(0) > 3


def pop_front_after_or_remedy(x: int, xs: list[int]) -> bool:
    ok = x > 0
    if not ok:
        item = xs[0]
        rest = xs.copy()
        xs.clear()
        for k in range(len(rest)):
            if k != 0:
                xs.append(rest[k])
        ok = item > 3
    return ok


def pop_front_after_length(xs: list[int]) -> bool:
    return len(xs) > 1 and xs.pop(0) > 3


def pop_front_after_length_remedy(xs: list[int]) -> bool:
    ok = len(xs) > 1
    if ok:
        item = xs[0]
        rest = xs.copy()
        xs.clear()
        for k in range(len(rest)):
            if k != 0:
                xs.append(rest[k])
        ok = item > 3
    return ok


def pop_front_or_and(x: int, xs: list[int]) -> bool:
    return x > 0 or (len(xs) > 0 and xs.pop(0) > 3)


def pop_front_or_and_remedy(x: int, xs: list[int]) -> bool:
    ok = x > 0
    if not ok:
        ok1 = len(xs) > 0
        if ok1:
            item = xs[0]
            rest = xs.copy()
            xs.clear()
            for k in range(len(rest)):
                if k != 0:
                    xs.append(rest[k])
            ok1 = item > 3
        ok = ok1
    return ok


def pop_front_in_branch(xs: list[int]) -> int:
    return xs.pop(0) if len(xs) > 0 else -1


def pop_front_in_branch_remedy(xs: list[int]) -> int:
    ok = len(xs) > 0
    r: int = -1
    if ok:
        item = xs[0]
        rest = xs.copy()
        xs.clear()
        for k in range(len(rest)):
            if k != 0:
                xs.append(rest[k])
        r = item
    return r


def pop_at_in_other_branch(xs: list[float], i: int) -> float:
    return -1.0 if len(xs) == 0 else xs.pop(i) * 2.0


def pop_at_in_other_branch_remedy(xs: list[float], i: int) -> float:
    ok = len(xs) == 0
    r: float = -1.0
    if not ok:
        item = xs[i]
        rest = xs.copy()
        xs.clear()
        for k in range(len(rest)):
            if k != i % len(rest):
                xs.append(rest[k])
        r = item * 2.0
    return r


def pop_front_in_range_after_and(x: int, xs: list[int]) -> bool:
    return x > 0 and 0 < xs.pop(0) < 5


def pop_front_in_range_after_and_remedy(x: int, xs: list[int]) -> bool:
    ok = x > 0
    if ok:
        item = xs[0]
        rest = xs.copy()
        xs.clear()
        for k in range(len(rest)):
            if k != 0:
                xs.append(rest[k])
        ok = 0 < item and item < 5
    return ok


def pop_front_while_after_length(xs: list[int]) -> int:
    n = 0
    while len(xs) > 1 and xs.pop(0) > 3:
        n += 1
    return n


def pop_front_while_after_length_remedy(xs: list[int]) -> int:
    n = 0
    while True:
        ok = len(xs) > 1
        if ok:
            item = xs[0]
            rest = xs.copy()
            xs.clear()
            for k in range(len(rest)):
                if k != 0:
                    xs.append(rest[k])
            ok = item > 3
        if not ok:
            break
        n += 1
    return n


def pop_front_while_else(xs: list[int]) -> int:
    n = 0
    while xs.pop(0) > 3:
        n += 1
    else:
        n = n + 10
    return n


def pop_front_while_else_remedy(xs: list[int]) -> int:
    n = 0
    while True:
        item = xs[0]
        rest = xs.copy()
        xs.clear()
        for k in range(len(rest)):
            if k != 0:
                xs.append(rest[k])
        if not item > 3:
            n = n + 10
            break
        n += 1
    return n


def pop_front_for_else(xs: list[int]) -> int:
    n = 0
    for j in range(xs.pop(0)):
        n += j
        if n > 3:
            break
    else:
        n = n + 10
    return n


def pop_front_for_else_remedy(xs: list[int]) -> int:
    n = 0
    item = xs[0]
    rest = xs.copy()
    xs.clear()
    for k in range(len(rest)):
        if k != 0:
            xs.append(rest[k])
    for j in range(item):
        n += j
        if n > 3:
            break
    else:
        n = n + 10
    return n


def pop_front_while_else_break(xs: list[int], rounds: int) -> int:
    n = 0
    for r in range(rounds):
        while xs.pop(0) > 3:
            n += 1
        else:
            n = n + 10
            break
        n = n + 100
    return n


def pop_front_while_else_break_remedy(xs: list[int], rounds: int) -> int:
    n = 0
    for r in range(rounds):
        ended = False
        while True:
            item = xs[0]
            rest = xs.copy()
            xs.clear()
            for k in range(len(rest)):
                if k != 0:
                    xs.append(rest[k])
            if not item > 3:
                ended = True
                break
            n += 1
        if ended:
            n = n + 10
            break
        n = n + 100
    return n


def pop_front_elif_after_length(x: int, xs: list[int]) -> int:
    if x > 0:
        return 1
    elif len(xs) > 1 and xs.pop(0) > 3:
        return 2
    return 3


def pop_front_elif_after_length_remedy(x: int, xs: list[int]) -> int:
    if x > 0:
        return 1
    else:
        ok = len(xs) > 1
        if ok:
            item = xs[0]
            rest = xs.copy()
            xs.clear()
            for k in range(len(rest)):
                if k != 0:
                    xs.append(rest[k])
            ok = item > 3
        if ok:
            return 2
    return 3


def pop_at_popped_index_refused(xs: list[int], ys: list[int]) -> int:
    return xs.pop(ys.pop(0))


# In a branch of a conditional expression whose other branch is more than a
# name or a constant: the result is declared with its type's zero before the
# `if`, and the other branch is assigned under the `else`. A float written
# second, and a truth value, are declared as such.
def pop_front_beside_a_call(x: int, xs: list[int]) -> int:
    return len(xs) if x > 0 else xs.pop(0)


def pop_front_beside_a_call_remedy(x: int, xs: list[int]) -> int:
    ok = x > 0
    r: int = 0
    if ok:
        r = len(xs)
    else:
        item = xs[0]
        rest = xs.copy()
        xs.clear()
        for k in range(len(rest)):
            if k != 0:
                xs.append(rest[k])
        r = item
    return r


def pop_half_beside_a_count(x: int, xs: list[int]) -> float:
    return len(xs) if x > 0 else xs.pop(0) / 2


def pop_half_beside_a_count_remedy(x: int, xs: list[int]) -> float:
    ok = x > 0
    r: float = 0.0
    if ok:
        r = len(xs)
    else:
        item = xs[0]
        rest = xs.copy()
        xs.clear()
        for k in range(len(rest)):
            if k != 0:
                xs.append(rest[k])
        r = item / 2
    return r


def popped_above_or_long(x: int, xs: list[int]) -> bool:
    return xs.pop(0) > 3 if x > 0 else len(xs) > 2


def popped_above_or_long_remedy(x: int, xs: list[int]) -> bool:
    ok = x > 0
    r: bool = False
    if ok:
        item = xs[0]
        rest = xs.copy()
        xs.clear()
        for k in range(len(rest)):
            if k != 0:
                xs.append(rest[k])
        r = item > 3
    else:
        r = len(xs) > 2
    return r


# What Python reads before the value or the arguments: the target of an
# augmented assignment, the object of a method called.
def merge_front(xs: list[int]) -> int:
    xs[1] += xs.pop(0)
    return len(xs)


def merge_front_remedy(xs: list[int]) -> int:
    v = xs[1]
    item = xs[0]
    rest = xs.copy()
    xs.clear()
    for k in range(len(rest)):
        if k != 0:
            xs.append(rest[k])
    v += item
    xs[1] = v
    return len(xs)


def merge_front_into_last(xs: list[int]) -> int:
    xs[len(xs) - 1] += xs.pop(0)
    return len(xs)


def merge_front_into_last_remedy(xs: list[int]) -> int:
    v = len(xs) - 1
    w = xs[v]
    item = xs[0]
    rest = xs.copy()
    xs.clear()
    for k in range(len(rest)):
        if k != 0:
            xs.append(rest[k])
    w += item
    xs[v] = w
    return len(xs)


def merge_front_field(q: Queue) -> int:
    q.items[1] += q.items.pop(0)
    return len(q.items)


def merge_front_field_remedy(q: Queue) -> int:
    v = q.items
    w = v[1]
    item = q.items[0]
    rest = q.items.copy()
    q.items.clear()
    for k in range(len(rest)):
        if k != 0:
            q.items.append(rest[k])
    w += item
    v[1] = w
    return len(q.items)


def append_length_of_front(xss: list[list[int]]) -> int:
    xss[0].append(len(xss.pop(0)))
    return len(xss)


def append_length_of_front_remedy(xss: list[list[int]]) -> int:
    v = xss[0]
    item = xss[0]
    rest = xss.copy()
    xss.clear()
    for k in range(len(rest)):
        if k != 0:
            xss.append(rest[k])
    v.append(len(item))
    return len(xss)


def front_of_made_list() -> int:
    return made_list().pop(0)


def made_list() -> list[int]:
    return [1, 2]


# The list whose pop is called is read before the index, as Python reads it,
# where the index's code could change what the list expression denotes: a
# call that rebinds the field, one that removes the row, an index that reads
# the list the steps empty.
@dataclass
class Waiting:
    waiting: list[int]


def admit(q: Waiting, c: int) -> int:
    q.waiting = q.waiting + [c]
    return 0


def pop_admitted(q: Waiting, c: int) -> int:
    return q.waiting.pop(admit(q, c))


def pop_admitted_remedy(q: Waiting, c: int) -> int:
    items = q.waiting
    i = admit(q, c)
    item = items[i]
    rest = items.copy()
    items.clear()
    for k in range(len(rest)):
        if k != i % len(rest):
            items.append(rest[k])
    return item


def drop_row(g: list[list[int]]) -> int:
    g.pop()
    return 1


def pop_dropped(g: list[list[int]]) -> int:
    return g[0].pop(drop_row(g))


def pop_dropped_remedy(g: list[list[int]]) -> int:
    items = g[0]
    i = drop_row(g)
    item = items[i]
    rest = items.copy()
    items.clear()
    for k in range(len(rest)):
        if k != i % len(rest):
            items.append(rest[k])
    return item


def pop_row_named_by_item(g: list[list[int]]) -> int:
    return g[g[0][0]].pop(1)


def pop_row_named_by_item_remedy(g: list[list[int]]) -> int:
    items = g[g[0][0]]
    item = items[1]
    rest = items.copy()
    items.clear()
    for k in range(len(rest)):
        if k != 1:
            items.append(rest[k])
    return item


@dataclass
class Grid:
    rows: list[list[int]]
    n: int


def bump_grid(s: Grid) -> int:
    s.n += 1
    return 6


def pop_row_after_bump(s: Grid) -> int:
    return s.rows[s.n % 3].pop(bump_grid(s) - 5)


def pop_row_after_bump_remedy(s: Grid) -> int:
    items = s.rows[s.n % 3]
    i = bump_grid(s) - 5
    item = items[i]
    rest = items.copy()
    items.clear()
    for k in range(len(rest)):
        if k != i % len(rest):
            items.append(rest[k])
    return item


def pop_row_in_range(s: Grid) -> bool:
    if 0 <= s.rows[0].pop(len(s.rows.pop()) - 1) < 9:
        return True
    return False


def pop_row_in_range_remedy(s: Grid) -> bool:
    items = s.rows[0]
    i = len(s.rows.pop()) - 1
    item = items[i]
    rest = items.copy()
    items.clear()
    for k in range(len(rest)):
        if k != i % len(rest):
            items.append(rest[k])
    if 0 <= item and item < 9:
        return True
    return False


# An index that is more than a name or a constant comes after the list too.
def pop_half_of_field(q: Queue, n: int) -> int:
    return q.items.pop(n // 2)


def pop_half_of_field_remedy(q: Queue, n: int) -> int:
    i = n // 2
    item = q.items[i]
    rest = q.items.copy()
    q.items.clear()
    for k in range(len(rest)):
        if k != i % len(rest):
            q.items.append(rest[k])
    return item


# A list read into a variable beside a field called `items`: the field's name
# is no variable of the function.
def pop_of_popped_beside_field(qs: list[list[int]], q: Queue) -> int:
    return qs.pop().pop(0) + len(q.items)


def pop_of_popped_beside_field_remedy(qs: list[list[int]], q: Queue) -> int:
    items = qs.pop()
    item = items[0]
    rest = items.copy()
    items.clear()
    for k in range(len(rest)):
        if k != 0:
            items.append(rest[k])
    return item + len(q.items)


# The result of a conditional expression is declared with the type of the
# branch that pops a float.
def pop_front_or_zero(ws: list[float], a: int) -> float:
    return ws.pop(0) if a > 0 else 0


def pop_front_or_zero_remedy(ws: list[float], a: int) -> float:
    ok = a > 0
    r: float = 0
    if ok:
        item = ws[0]
        rest = ws.copy()
        ws.clear()
        for k in range(len(rest)):
            if k != 0:
                ws.append(rest[k])
        r = item
    return r


def pop_front_doubled_or_count(ws: list[float], a: int) -> float:
    return a if a <= 0 else ws.pop(0) * 2


def pop_front_doubled_or_count_remedy(ws: list[float], a: int) -> float:
    ok = a <= 0
    r: float = a
    if not ok:
        item = ws[0]
        rest = ws.copy()
        ws.clear()
        for k in range(len(rest)):
            if k != 0:
                ws.append(rest[k])
        r = item * 2
    return r


# A pop in the target of an assignment: Python evaluates a plain assignment's
# value first, then its targets, from left to right, each as it assigns it; an
# augmented assignment's target before its value.
def pop_in_target(xs: list[int]) -> int:
    xs[xs.pop(0)] = 5
    return len(xs)


def pop_in_target_remedy(xs: list[int]) -> int:
    item = xs[0]
    rest = xs.copy()
    xs.clear()
    for k in range(len(rest)):
        if k != 0:
            xs.append(rest[k])
    xs[item] = 5
    return len(xs)


def pop_of_made_list_in_target(xs: list[int]) -> int:
    xs[made_list().pop(0)] = 5
    return len(xs)


def pop_of_made_list_in_target_remedy(xs: list[int]) -> int:
    items = made_list()
    item = items[0]
    rest = items.copy()
    items.clear()
    for k in range(len(rest)):
        if k != 0:
            items.append(rest[k])
    xs[item] = 5
    return len(xs)


def pop_in_target_after_value(q: Queue, xs: list[int]) -> int:
    q.items[xs.pop(0)] = len(xs)
    return len(q.items)


def pop_in_target_after_value_remedy(q: Queue, xs: list[int]) -> int:
    v = len(xs)
    w = q.items
    item = xs[0]
    rest = xs.copy()
    xs.clear()
    for k in range(len(rest)):
        if k != 0:
            xs.append(rest[k])
    w[item] = v
    return len(q.items)


def pop_in_augmented_target(xs: list[int], ys: list[int]) -> int:
    ys[xs.pop(0)] += len(xs)
    return ys[0]


def pop_in_augmented_target_remedy(xs: list[int], ys: list[int]) -> int:
    item = xs[0]
    rest = xs.copy()
    xs.clear()
    for k in range(len(rest)):
        if k != 0:
            xs.append(rest[k])
    ys[item] += len(xs)
    return ys[0]


def pair(n: int) -> tuple[int, int]:
    return n, n + 1


def pop_in_unpacked_target(xs: list[int], ys: list[int]) -> int:
    n, ys[xs.pop(0)] = pair(len(xs))
    return n


def pop_in_unpacked_target_remedy(xs: list[int], ys: list[int]) -> int:
    n, v = pair(len(xs))
    item = xs[0]
    rest = xs.copy()
    xs.clear()
    for k in range(len(rest)):
        if k != 0:
            xs.append(rest[k])
    ys[item] = v
    return n


# Where the value of a branch is an object, the variable for it is declared
# `Part | None` before the `if` and first holds None: the other branch is
# assigned under the `else` where it is more than a name or None.
@dataclass
class Part:
    n: int


@dataclass
class Bin:
    parts: list[Part]
    made: int
    rows: list[list[int]]


def new_part(b: Bin) -> Part:
    b.made += 1
    return Part(b.made)


def part_or_new(b: Bin, a: int) -> int:
    return (b.parts.pop(a) if a > 0 else new_part(b)).n


def part_or_new_remedy(b: Bin, a: int) -> int:
    ok = a > 0
    r: Part | None = None
    if ok:
        item = b.parts[a]
        rest = b.parts.copy()
        b.parts.clear()
        for k in range(len(rest)):
            if k != a % len(rest):
                b.parts.append(rest[k])
        r = item
    else:
        r = new_part(b)
    return r.n


def part_or_none(b: Bin, a: int) -> Part | None:
    return b.parts.pop(0) if a > 0 else None


def part_or_none_remedy(b: Bin, a: int) -> Part | None:
    ok = a > 0
    r: Part | None = None
    if ok:
        item = b.parts[0]
        rest = b.parts.copy()
        b.parts.clear()
        for k in range(len(rest)):
            if k != 0:
                b.parts.append(rest[k])
        r = item
    return r


# Where the value of a branch is a list, the variable for it is declared
# before the `if` with the list's type as the function's annotations write it,
# first holding an empty list; the other branch is assigned under the `else`.
def new_row(b: Bin) -> list[int]:
    b.made += 1
    return [b.made]


def made_row(a: int) -> list[int]:
    return [a, a + 1]


def row_or_made(rows: list[list[int]], a: int) -> int:
    r = rows.pop(0) if a > 0 else made_row(a)
    return len(r)


def row_or_made_remedy(rows: list[list[int]], a: int) -> int:
    ok = a > 0
    r1: list[int] = []
    if ok:
        item = rows[0]
        rest = rows.copy()
        rows.clear()
        for k in range(len(rest)):
            if k != 0:
                rows.append(rest[k])
        r1 = item
    else:
        r1 = made_row(a)
    r = r1
    return len(r)


def row_or_empty(rows: list[list[int]], a: int) -> list[int]:
    return rows.pop(0) if a > 0 else []


def row_or_empty_remedy(rows: list[list[int]], a: int) -> list[int]:
    ok = a > 0
    r: list[int] = []
    if ok:
        item = rows[0]
        rest = rows.copy()
        rows.clear()
        for k in range(len(rest)):
            if k != 0:
                rows.append(rest[k])
        r = item
    else:
        r = []
    return r


def row_or_first(rows: list[list[int]], i: int, a: int) -> int:
    r = rows.pop(i) if a > 0 else rows[0]
    return len(r)


def row_or_first_remedy(rows: list[list[int]], i: int, a: int) -> int:
    ok = a > 0
    r1: list[int] = []
    if ok:
        item = rows[i]
        rest = rows.copy()
        rows.clear()
        for k in range(len(rest)):
            if k != i % len(rest):
                rows.append(rest[k])
        r1 = item
    else:
        r1 = rows[0]
    r = r1
    return len(r)


# A list of objects names their class as the function's module names it, a
# list of lists its items' lists.
def parts_or_new(g: list[list[Part]], a: int) -> int:
    return len(g.pop(a) if a > 0 else [Part(a)])


def parts_or_new_remedy(g: list[list[Part]], a: int) -> int:
    ok = a > 0
    r: list[Part] = []
    if ok:
        item = g[a]
        rest = g.copy()
        g.clear()
        for k in range(len(rest)):
            if k != a % len(rest):
                g.append(rest[k])
        r = item
    else:
        r = [Part(a)]
    return len(r)


def grid_or_new(gs: list[list[list[float]]], a: int) -> float:
    return (gs.pop(-2) if a > 0 else [[0.5 * a]])[0][0]


def grid_or_new_remedy(gs: list[list[list[float]]], a: int) -> float:
    ok = a > 0
    r: list[list[float]] = []
    if ok:
        item = gs[-2]
        rest = gs.copy()
        gs.clear()
        for k in range(len(rest)):
            if k != len(rest) - 2:
                gs.append(rest[k])
        r = item
    else:
        r = [[0.5 * a]]
    return r[0][0]


# Beside a name, the variable first holds that name, undeclared.
def total(xs: list[int]) -> int:
    n = 0
    for x in xs:
        n += x
    return n


def row_or_spare(rows: list[list[int]], spare: list[int], a: int) -> int:
    return total(rows.pop(0) if a > 0 else spare)


def row_or_spare_remedy(rows: list[list[int]], spare: list[int], a: int) -> int:
    ok = a > 0
    r = spare
    if ok:
        item = rows[0]
        rest = rows.copy()
        rows.clear()
        for k in range(len(rest)):
            if k != 0:
                rows.append(rest[k])
        r = item
    return total(r)


# Where the function's names hide len, the steps count instead of calling it.
def row_or_new_beside_len(b: Bin, a: int, len: int) -> int:
    return (b.rows.pop(a) if a > 0 else new_row(b))[0] + len


def row_or_new_beside_len_remedy(b: Bin, a: int, len: int) -> int:
    ok = a > 0
    r: list[int] = []
    if ok:
        item = b.rows[a]
        rest = b.rows.copy()
        b.rows.clear()
        count = 0
        for x in rest:
            count += 1
        k = 0
        for x in rest:
            if k != a % count:
                b.rows.append(x)
            k += 1
        r = item
    else:
        r = new_row(b)
    return r[0] + len


# Where the branch's value is an enum member, of which the form declares no
# variable (an enum has no zero, and a variable first assigned None has no
# type), the note says in words what to do where the pop stands, with each
# value that has an effect or may change read once into a variable, the list
# before an index that could rebind it. Where the function's names hide the
# built-ins the words call, the note says so first.
class Shade(Enum):
    DARK = 1
    LIGHT = 2


@dataclass
class Palette:
    shades: list[Shade]
    made: int


def new_shade(p: Palette) -> Shade:
    p.made += 1
    return Shade.DARK


def repaint(p: Palette) -> int:
    p.shades = p.shades + [new_shade(p)]
    return -2


def made_shades(p: Palette) -> list[Shade]:
    p.made += 1
    return p.shades + [Shade.LIGHT]


def shade_or_new(p: Palette, a: int) -> int:
    return (p.shades.pop(a) if a > 0 else new_shade(p)).value


def shade_repainted_or_new(p: Palette, a: int) -> int:
    return (p.shades.pop(repaint(p)) if a > 0 else new_shade(p)).value


def new_or_made_shade(p: Palette, a: int) -> int:
    return (new_shade(p) if a > 0 else made_shades(p).pop(a - 1)).value


def shade_or_new_beside_len(p: Palette, a: int, len: int) -> int:
    return (p.shades.pop(a) if a > 0 else new_shade(p)).value + len


def shade_or_new_beside_both(p: Palette, a: int, range: int, len: int) -> int:
    return (p.shades.pop(a) if a > 0 else new_shade(p)).value + range + len


# Where the function's names hide range or len, the steps count instead of
# calling them: the position as the loop walks the items, and where the
# position to skip is counted from the end, the number of items first.
def front_beside_range(xs: list[int]) -> int:
    range = 2
    return xs.pop(0) * range


def front_beside_range_remedy(xs: list[int]) -> int:
    range = 2
    item = xs[0]
    rest = xs.copy()
    xs.clear()
    k = 0
    for x in rest:
        if k != 0:
            xs.append(x)
        k += 1
    return item * range


def second_last_beside_len(xs: list[int], len: int) -> int:
    return xs.pop(-2) + len


def second_last_beside_len_remedy(xs: list[int], len: int) -> int:
    item = xs[-2]
    rest = xs.copy()
    xs.clear()
    count = 0
    for x in rest:
        count += 1
    k = 0
    for x in rest:
        if k != count - 2:
            xs.append(x)
        k += 1
    return item + len


def at_beside_both(xs: list[int], i: int, range: int, len: int) -> int:
    x = range + len
    return xs.pop(i) + x


def at_beside_both_remedy(xs: list[int], i: int, range: int, len: int) -> int:
    x = range + len
    item = xs[i]
    rest = xs.copy()
    xs.clear()
    count = 0
    for x1 in rest:
        count += 1
    k = 0
    for x1 in rest:
        if k != i % count:
            xs.append(x1)
        k += 1
    return item + x


# A list that a call gives is another list each time the call is written: the
# advice takes items from the end of the variable the form reads it into,
# `items1` where a parameter is called `items`.
def pop_of_popped_items_taken(qs: list[list[int]], items: list[int]) -> int:
    return qs.pop().pop(0) + len(items)


def pop_of_popped_items_taken_remedy(qs: list[list[int]], items: list[int]) -> int:
    items1 = qs.pop()
    item = items1[0]
    rest = items1.copy()
    items1.clear()
    for k in range(len(rest)):
        if k != 0:
            items1.append(rest[k])
    return item + len(items)


# So is a row read through the model's own __getitem__, which runs each time
# it is written.
@dataclass
class Rows:
    reads: int
    rows: list[list[int]]

    def __getitem__(self, i: int) -> list[int]:
        self.reads += 1
        return self.rows[i]


def pop_from_row(r: Rows) -> int:
    return r[0].pop(1)


def pop_from_row_remedy(r: Rows) -> int:
    items = r[0]
    item = items[1]
    rest = items.copy()
    items.clear()
    for k in range(len(rest)):
        if k != 1:
            items.append(rest[k])
    return item


# A signed name reads the same wherever it stands, as the name does: the steps
# write it at both their reads of the index, and it is read where it stands.
def pop_at_negated(xs: list[int], i: int) -> int:
    return xs.pop(-i)


def pop_at_negated_remedy(xs: list[int], i: int) -> int:
    item = xs[-i]
    rest = xs.copy()
    xs.clear()
    for k in range(len(rest)):
        if k != -i % len(rest):
            xs.append(rest[k])
    return item


def pop_front_or_negated(ws: list[float], a: int, b: int) -> float:
    return ws.pop(0) if a > 0 else -b


def pop_front_or_negated_remedy(ws: list[float], a: int, b: int) -> float:
    ok = a > 0
    r: float = -b
    if ok:
        item = ws[0]
        rest = ws.copy()
        ws.clear()
        for k in range(len(rest)):
            if k != 0:
                ws.append(rest[k])
        r = item
    return r


def merge_front_into_negated(xs: list[int], i: int) -> int:
    xs[-i] += xs.pop(0)
    return len(xs)


def merge_front_into_negated_remedy(xs: list[int], i: int) -> int:
    v = xs[-i]
    item = xs[0]
    rest = xs.copy()
    xs.clear()
    for k in range(len(rest)):
        if k != 0:
            xs.append(rest[k])
    v += item
    xs[-i] = v
    return len(xs)


# A list that is a field of a call's value runs code to be read, as the call
# does; an index that is a call holding `and` and `not` is named as written.
def pop_field_of_popped(qs: list[Queue]) -> int:
    return qs.pop().items.pop(0)


def pick(ok: bool) -> int:
    if ok:
        return 0
    return -1


def pop_at_picked(xs: list[int], a: int, b: int) -> int:
    return xs.pop(pick(a > 0 and not b > 0))


def pop_at_picked_remedy(xs: list[int], a: int, b: int) -> int:
    i = pick(a > 0 and not b > 0)
    item = xs[i]
    rest = xs.copy()
    xs.clear()
    for k in range(len(rest)):
        if k != i % len(rest):
            xs.append(rest[k])
    return item


# Lists that run code to be read, where each read is counted: a call that gives
# the same list each time, one that gives a new list each time (whose last item
# counts the reads), a method that does the same, and an item read through the
# class's own __getitem__.
@dataclass
class Stock:
    reads: int
    hits: int
    items: list[int]
    rows: list[list[int]]

    def fresh(self) -> list[int]:
        self.reads += 1
        return self.items + [self.reads]

    def __getitem__(self, i: int) -> list[int]:
        self.reads += 1
        return self.rows[i]


def take(s: Stock) -> list[int]:
    s.reads += 1
    return s.items


def made(s: Stock) -> list[int]:
    s.reads += 1
    return s.items + [s.reads]


def front_of_taken(s: Stock, a: int, i: int) -> int:
    r = take(s).pop(0)
    return r


def pop_of_made(s: Stock, a: int, i: int) -> int:
    r = made(s).pop(i)
    return r


def front_of_taken_or_hits(s: Stock, a: int, i: int) -> float:
    r = take(s).pop(0) * 0.5 if a > 0 else -s.hits
    return r


def pop_of_made_or_hits(s: Stock, a: int, i: int) -> int:
    r = made(s).pop(i) if a > 0 else s.hits + 1
    return r


def pop_of_fresh(s: Stock, a: int, i: int) -> int:
    return s.fresh().pop(i)


def pop_of_fresh_or_hits(s: Stock, a: int, i: int) -> int:
    return s.fresh().pop(i) if a > 0 else s.hits + 1


def pop_of_taken_copy(s: Stock, a: int, i: int) -> int:
    return take(s).copy().pop(i) + len(s.items)


def pop_of_row(s: Stock, a: int, i: int) -> int:
    r = s[0].pop(1)
    return r


def pop_of_row_or_hits(s: Stock, a: int, i: int) -> int:
    r = s[a % 2].pop(i) if a > 0 else -s.hits
    return r


def pop_of_made_at_items(s: Stock, a: int, items: int) -> int:
    return made(s).pop(items) if a > 0 else s.hits + items


# Where the item is an object beside a call, the note is in words, and it
# reads the list once too.
@dataclass
class Mark:
    n: int


def marks(s: Stock) -> list[Mark]:
    s.reads += 1
    out: list[Mark] = []
    for n in s.items:
        out.append(Mark(n))
    return out


def mark_of_marks_or_new(s: Stock, a: int, i: int) -> int:
    return (marks(s).pop(0) if a > 0 else Mark(s.reads)).n


def new_or_mark_of_marks(s: Stock, a: int, i: int) -> int:
    return (Mark(s.reads) if a > 0 else marks(s).pop(i)).n
