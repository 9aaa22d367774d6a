"""The forms that the notes on a chained comparison and on list.pop() with an
index write, followed by machine: generated statements that hold a chain in
every place a statement may hold it, compared in CPython with the originals.

A chain is made of integers (names, constants, fields, signs, arithmetic and
powers, items of lists and of compound values, reads of the list, calls with
and without keyword arguments, pops with and without an index, pops whose
index's code changes the list they are called on, a pop whose index holds
arithmetic and no call, an operand refused in its own right, fields of
objects that may be None), of Booleans (`not flag`, a comparison in
parentheses) or of floats. A chain that reads an object that may
be None stands behind a test of it (`node is not None and`, `node is None
or`), or in a place that tests it. The places are the tests of `if`, `elif`
(whose first branch the inputs take too), `while` and `while ... else` (an
`else` that breaks the loop around, from the `else` of a loop of its own too),
a loop that walks to None, the branches and the test of conditional
expressions (a float branch made by a sign or a product), arguments (by
keyword too, after a positional one), list displays (with a starred item)
and the tuple a function returns, powers, the `for` iterable, augmented and
plain assignments to items and fields, a method called on an item, and
the user's own `and`, `or`, `not` and arithmetic around the chain (runs of
`and` and `or` nested in runs of their own kind too).

Each note's form is pasted in place of the statement, as the user would, until
the function compiles, or only a part that the front end refuses in its own
right and no note mends is left (a starred item); each round removes what its
note was about. The result does in CPython what the original does, results,
lists and fields alike, on a fixed sample of inputs that takes every branch of
every place, under a time limit, so that a form that loops fails instead of
hanging. A chain whose shared operands hold no call, in a statement with
nothing else to mend, is written joined in its place on one line, which reads
back as the very tree of the statement with the chain joined.

The run takes FOLLOWED_NOTES_EXAMPLES examples (600 unless set), derived from
the test's name unless FOLLOWED_NOTES_SEED gives a seed."""

import ast
import copy
import inspect
import itertools
import os
import random
import re
import sys
import textwrap
from dataclasses import dataclass

import pytest
from hypothesis import HealthCheck, event, given, seed, settings
from hypothesis import strategies as st

from written_out import Arguments, assert_same_outcomes, followed, load, outcome, refusals, refused_statement

HELPERS = '''
from dataclasses import dataclass


@dataclass
class Node:
    value: int
    next: "Node | None"


@dataclass
class Box:
    n: int
    items: list[int]
    rows: list[list[int]]
    link: Node | None


def pick(a: int, c: bool) -> int:
    if c:
        return a
    return a + 10


def bump(s: Box) -> int:
    s.n += 10
    return 5


def admit(s: Box, c: int) -> int:
    s.items = s.items + [c]
    return 0


def drop_row(s: Box) -> int:
    s.rows.pop()
    return 0
'''

SIGNATURE = ("def f(xs: list[int], ys: list[int], a: int, b: int, s: Box, node: Node | None, flag: bool, "
             "ws: list[float]) -> {returns}:\n")


@dataclass
class Node:
    """The generated module's Node and Box, as the inputs give them: a
    dataclass compares by its fields, whichever module's class made it."""
    value: int
    next: "Node | None"


@dataclass
class Box:
    n: int
    items: list[int]
    rows: list[list[int]]
    link: Node | None


INT_OPERANDS = [
    # names, constants and a field
    "a", "b", "0", "3", "-1", "s.n",
    # signs, arithmetic, powers and items, which hold no call
    "-s.n", "s.n + 1", "-a", "a ** 2", "(a - b) ** 2", "xs[a]", "s.rows[0][0]", "(xs + ys)[0]",
    # reads of the list and calls
    "xs[0]", "xs[-1]", "len(xs)", "len(ys)", "abs(a)", "len([a, b])",
    # keyword arguments, the earlier one read before a later pop
    "pick(a, c=flag)", "pick(c=len(xs) > 1, a=xs.pop())",
    # fields of objects that may be None
    "node.value", "-node.value", "node.value + 1", "node.next.value", "s.link.value", "-s.link.value",
    # a call that changes the field
    "bump(s)",
    # pops, with indices of every sign
    "xs.pop()", "xs.pop(0)", "xs.pop(1)", "xs.pop(-1)", "xs.pop(-2)", "xs.pop(a)", "ys.pop()",
    "s.items.pop(0)", "len(s.rows.pop())", "len(s.rows.pop(0))",
    # pops whose index's code changes what the list expression denotes:
    # it rebinds the field, removes the row, or the list expression reads the
    # list the pop changes
    "s.items.pop(admit(s, a))", "s.rows[0].pop(drop_row(s))", "s.rows[s.n % 3].pop(bump(s) - 5)",
    "s.rows[0].pop(len(s.rows.pop()) - 1)", "s.rows[s.rows[0][0]].pop(1)",
    # an index that holds no call, read twice by the steps
    "xs.pop(b - a)",
    # an index the front end refuses in its own right
    "xs.pop(ys.pop(0))",
]
BOOL_OPERANDS = ["flag", "(not flag)", "True", "(a > b)", "(len(xs) > 1)", "(xs.pop() > 3)", "(xs.pop(0) > 3)"]
FLOAT_OPERANDS = ["0.5", "-1.5", "ws[0]", "-ws[-1]", "ws[0] * 2.0", "ws.pop()", "ws.pop(0)", "ws.pop(a)"]
OPERANDS = {"int": INT_OPERANDS, "bool": BOOL_OPERANDS, "float": FLOAT_OPERANDS}
OPERATORS = {"int": ["<", "<=", ">", ">=", "==", "!="], "bool": ["==", "!="],
             "float": ["<", "<=", ">", ">=", "==", "!="]}

# Where the condition stands: {c} is the condition, the function returns an int.
PLACES = [
    "if {c}:\n    n = 1\n",
    "if {c}:\n    n = 1\nelse:\n    n = 2\n",
    "if a > 1:\n    n = 7\nelif {c}:\n    n = 1\nelse:\n    n = 2\n",
    # an `elif` whose `else` holds an `elif` in turn
    "if a > 1:\n    n = 7\nelif {c}:\n    n = 1\nelif len(xs) > 1:\n    n = 2\nelse:\n    n = 3\n",
    "while {c}:\n    n += 1\n    if n > 3:\n        break\n",
    "while {c}:\n    n += 1\n    if n > 3:\n        break\nelse:\n    n = n + 10\n",
    "for r in range(2):\n    while {c}:\n        n += 1\n        if n > 3:\n            break\n    else:\n"
    "        n = n + 10\n        continue\n    n = n + 100\n",
    # a `break` in the `else` of a loop in the `else`, which ends the loop around
    "for r in range(2):\n    while {c}:\n        n += 1\n        if n > 3:\n            break\n    else:\n"
    "        for v in ys:\n            n += v\n        else:\n            break\n    n = n + 100\n",
    # a loop that walks to None (its condition reads `cur` where the chain reads `node`)
    "cur = node\nwhile cur is not None and {c}:\n    n += 1\n    cur = cur.next\n",
    "return pick(n, {c})\n",
    "c = {c}\nif c:\n    n = 1\n",
    "return pick(len(xs), {c})\n",
    "return pick(len(xs), c={c})\n",
    "return pick(xs.pop(), {c})\n",
    "return len(xs) + pick(0, {c})\n",
    "return xs.pop() - (1 if {c} else 0)\n",
    "return 1 if {c} else 2\n",
    "return a if a > 1 else (1 if {c} else 2)\n",
    "c = {c} if len(xs) > 0 else False\nreturn pick(n, c)\n",
    "c = {c} if node is not None else False\nreturn pick(n, c)\n",
    "return pick(a, False if a > 0 else {c})\n",
    "n += pick(len(xs), {c})\n",
    "pick(xs.pop(), {c})\n",
    "assert {c} or a < 5, \"small\"\n",
    # keyword arguments, in the order of the parameters and out of it
    "return pick(a=len(xs), c={c})\n",
    "return pick(c={c}, a=len(xs))\n",
    "return pick(c={c}, a=xs.pop())\n",
    # list displays: a starred item, which the front end refuses in its own
    # right, and a subscript of a display
    "n = pick(a, {c}) + len([*ys, 1])\n",
    "return [len(xs), pick(b, {c})][a % 2]\n",
    # powers, which group from the right
    "return 2 ** pick(0, {c}) ** 2\n",
    "return (a - b) ** 2 * pick(1, {c})\n",
    # the iterable of a `for` loop
    "for v in range(pick(1, {c})):\n    n += v + 1\n",
    "for v in [xs.pop(), pick(a, {c})]:\n    n += v\n",
    # augmented assignments to items of the popped list and of a compound
    # value, and to fields, whose targets Python reads before the value
    "xs[1] += pick(a, {c})\n",
    "xs[len(xs) - 1] += pick(1, {c})\n",
    "s.items[0] += pick(b, {c})\n",
    "s.rows[0][0] += pick(a, {c})\n",
    "s.n += pick(a, {c})\n",
    # plain assignments to items, whose targets Python evaluates after the value
    "xs[0] = pick(a, {c})\n",
    "xs[len(xs) - 1] = pick(b, {c})\n",
    "s.rows[len(s.rows) - 1][0] = pick(a, {c})\n",
    # a method called on an item, which Python looks up before the arguments
    "s.rows[0].append(pick(a, {c}))\n",
    # arithmetic in parentheses beside the condition
    "return (a - b) * pick(2, {c})\n",
    "return -(b - a) // 2 + pick(a - 1, {c}) % 3\n",
    # a pop from a list of floats in a branch of a conditional expression
    "w = ws.pop(0) if {c} else 0\nif w > 1.0:\n    n = 1\n",
    "w = 0.5 if {c} else ws.pop(a)\nn = pick(n, w > 0.25)\n",
    "w = -ws.pop(0) if {c} else 0\nif w < -1.0:\n    n = 1\n",
    "w = a * ws.pop(0) if {c} else 0\nif w > 1.0:\n    n = 1\n",
    # the tuple a function returns
    "return len(xs), pick(a, {c})\n",
    "return pick(b, {c}), xs.pop()\n",
]
# What the condition is made of around the chain: {k} is the chain.
WRAPPERS = ["{k}", "not {k}", "a > 0 and {k}", "len(xs) > 1 and {k}", "a > 0 or {k}", "len(ys) == 0 or not {k}",
            "a > 0 and ({k} or b > 0)", "not ({k} and a > 0)",
            # runs of `and` and `or` nested in runs of their own kind
            "a > 0 and (b > 0 and {k})", "a > 0 or (b > 0 or not (a == b or {k}))", "({k} and a > 0) and b > 0",
            "((a > 0 or {k}) or b > 0) or a == b",
            # the user's own `or` inside `and` and `not`
            "{k} and (a > 0 or b > 0)", "not (a > 0 or {k})", "b < 3 and not (a == 0 or {k})",
            # arithmetic in parentheses beside the chain
            "(a - b) * 2 > 0 and {k}", "{k} or a - (b - 1) > 0", "(a + 1) * (b - a) < 4 and (not {k} or -a < b)"]
# The objects that may be None, each after those it is read through.
OPTIONAL = ["node", "node.next", "s.link"]

LISTS = [list(items) for n in range(4) for items in itertools.product([0, 3, 7], repeat=n)]
FLOATS = [[], [0.5], [2.5, 0.25], [1.5, -0.5, 3.0]]
NODES = [None, Node(3, None), Node(-5, Node(1, None)), Node(-2, Node(-7, Node(0, None))), Node(0, Node(12, None))]
BOXES = [Box(n, items, rows, link) for n in (3, -1) for items in ([], [1], [4, 0, 7])
         for rows in ([], [[1]], [[2, 2], [], [5]], [[0, 5, 6], [1, 2]])
         for link in (None, Node(2, None), Node(-4, Node(0, None)))]


# A fixed sample of lists, numbers, boxes, nodes, flags and lists of floats.
_draw = random.Random(0)
INPUTS = [Arguments((_draw.choice(LISTS), _draw.choice(([], [0], [1, -1], [5])), _draw.choice((-1, 0, 2)),
                     _draw.choice((0, 5)), _draw.choice(BOXES), _draw.choice(NODES), _draw.choice((False, True)),
                     _draw.choice(FLOATS)))
          for _ in range(400)]

FIELD_OPERANDS = ["s.n", "-s.n", "s.n + 1"]
OPTIONAL_OPERANDS = [operand for operand in INT_OPERANDS if "node." in operand or "s.link." in operand]


def operand_lists(kind, n):
    """`n` operands of `kind`; of integers, often a field the chain shares
    beside a call that changes it, before or after it, as in
    `0 < s.n < bump(s) < 9` and `bump(s) > 3 > -s.n > -10`, and a field of an
    object that may be None shared."""
    pool = st.sampled_from(OPERANDS[kind])
    if n == 2:
        # A single comparison is refused only for a pop with an index in it.
        popped = st.sampled_from([operand for operand in OPERANDS[kind] if refusals(operand)])
        return st.tuples(popped, pool, st.booleans()).map(lambda d: [d[0], d[1]] if d[2] else [d[1], d[0]]).filter(
            lambda operands: refusals(" < ".join(operands)) <= 4)
    drawn = st.lists(pool, min_size=n, max_size=n)
    if kind == "int" and n == 3:
        drawn = st.one_of(drawn, st.tuples(pool, st.sampled_from(OPTIONAL_OPERANDS), pool).map(list),
                          st.tuples(st.sampled_from(FIELD_OPERANDS), pool).map(lambda d: ["bump(s)", *d]))
    if kind == "int" and n == 4:
        field = st.sampled_from(FIELD_OPERANDS)
        drawn = st.one_of(drawn, st.tuples(pool, field, pool).map(lambda d: [d[0], d[1], "bump(s)", d[2]]),
                          st.tuples(st.sampled_from(["a", "b", "0", "3"]), field, pool).map(
                              lambda d: ["bump(s)", *d]))
    return drawn.filter(lambda operands: refusals(" < ".join(operands)) <= 4)


# Chains that the notes mend in at most four rounds.
chains = st.sampled_from(["int", "int", "int", "bool", "float"]).flatmap(lambda kind: st.integers(2, 4).flatmap(
    lambda n: st.tuples(operand_lists(kind, n),
                        st.lists(st.sampled_from(OPERATORS[kind]), min_size=n - 1, max_size=n - 1))))


def chain_text(operands, operators):
    parts = [operands[0]]
    for op, operand in zip(operators, operands[1:]):
        parts += [op, operand]
    return " ".join(parts)


def guarded(condition, guard):
    """`condition` behind a test of each object it reads that may be None:
    guard is "and" (`node is not None and (...)`), "or" (`node is None or
    (...)`) or None."""
    held = [name for name in OPTIONAL if re.search(rf"(?<![\w.]){re.escape(name)}\.", condition)]
    if "node.next" in held and "node" not in held:
        held.insert(0, "node")
    if not held or guard is None:
        return condition
    if guard == "and":
        return " and ".join([f"{name} is not None" for name in held] + [f"({condition})"])
    return " or ".join([f"{name} is None" for name in held] + [f"({condition})"])


def statement_of(place, wrapper, chain, guard):
    condition = guarded(wrapper.format(k=chain_text(*chain)), guard)
    if "cur = node" in place:
        condition = re.sub(r"\bnode\b", "cur", condition)
    return place.format(c=condition)


def function_source(statement):
    tree = ast.parse(statement)
    returns_tuple = any(isinstance(node, ast.Return) and isinstance(node.value, ast.Tuple) for node in ast.walk(tree))
    body = "n = 0\n" + statement
    if not isinstance(tree.body[-1], ast.Return):
        body += "return n, n\n" if returns_tuple else "return n\n"
    return (HELPERS + "\n\n" + SIGNATURE.format(returns="tuple[int, int]" if returns_tuple else "int")
            + textwrap.indent(body, "    "))


class JoinedInPlace(ast.NodeTransformer):
    """The chain `chain` of a tree written as single comparisons joined by
    `and` in its place."""

    def __init__(self, chain):
        self.chain = chain

    def visit_Compare(self, node):
        if node is not self.chain:
            return self.generic_visit(node)
        operands = [node.left, *node.comparators]
        return ast.BoolOp(ast.And(), [ast.Compare(left, [op], [right])
                                      for left, op, right in zip(operands, node.ops, operands[1:])])


class Flattened(ast.NodeTransformer):
    """A tree with each run of the same `and` or `or` nested in another as
    one: `(a and b) and c` is `a and b and c`, in value and in what it
    evaluates."""

    def visit_BoolOp(self, node):
        self.generic_visit(node)
        node.values = [v for value in node.values
                       for v in (value.values if isinstance(value, ast.BoolOp) and type(value.op) is type(node.op)
                                 else [value])]
        return node


def header(stmt, flattened=True):
    """A statement without its bodies: the expressions a one-line form writes,
    with each run of `and` or `or` as one where `flattened`."""
    stmt = copy.deepcopy(stmt)
    for field in ("body", "orelse"):
        if isinstance(getattr(stmt, field, None), list):
            setattr(stmt, field, [])
    return Flattened().visit(stmt) if flattened else stmt


def holds_call(node):
    return any(isinstance(part, ast.Call) for part in ast.walk(node))


def assert_joined_in_place(source, line, form_line):
    """The one line `form_line` reads back as the statement at `line` with
    its chain joined in place (of a compound statement, its header), each run
    of `and` or `or` printed as one, however deep the runs nest."""
    stmt = copy.deepcopy(refused_statement(ast.parse(source), line))
    [chain] = [node for node in ast.walk(header(stmt)) if isinstance(node, ast.Compare) and len(node.ops) > 1]
    chain = next(node for node in ast.walk(stmt) if ast.dump(node) == ast.dump(chain))
    expected = header(JoinedInPlace(chain).visit(stmt))
    compound = isinstance(stmt, (ast.If, ast.While, ast.For))
    printed = ast.parse(form_line.removeprefix("el") + "\n    pass" if compound else form_line).body[0]
    assert ast.dump(header(printed, flattened=False)) == ast.dump(expected), (form_line, source)


profile = settings(max_examples=int(os.environ.get("FOLLOWED_NOTES_EXAMPLES", "600")), deadline=None,
                   derandomize="FOLLOWED_NOTES_SEED" not in os.environ, database=None,
                   suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
settings.register_profile("followed-notes", profile)


def seeded(test):
    """The test with the seed FOLLOWED_NOTES_SEED gives, if it gives one."""
    given_seed = os.environ.get("FOLLOWED_NOTES_SEED")
    return test if given_seed is None else seed(int(given_seed))(test)


@seeded
@settings(settings.get_profile("followed-notes"))
@given(chain=chains, place=st.sampled_from(PLACES), wrapper=st.sampled_from(WRAPPERS),
       guard=st.sampled_from(["and", "or", None]))
def test_a_note_followed_word_for_word_compiles_and_keeps_the_meaning(tmp_path, chain, place, wrapper, guard):
    statement = statement_of(place, wrapper, chain, guard)
    source = function_source(statement)
    original, func, rounds, first_form = followed(source, tmp_path)
    event(f"compiled after {rounds} notes")
    operands = chain[0]
    if len(operands) > 2 and refusals(statement) == 1 and not any(
            holds_call(ast.parse(operand, mode="eval")) for operand in operands[1:-1]):
        # Nothing to move: the chain's own note writes it joined in its place.
        event("joined in place")
        line, form, one_line = first_form
        assert one_line, (form, source)
        assert_joined_in_place(source, line, form[0])
    assert_same_outcomes(original, func, INPUTS)


def test_the_inputs_take_every_branch_of_every_place(tmp_path):
    """Each line of each place runs for some input, and its condition is
    true for some and false for others."""
    lines_run, values = set(), set()

    def trace(frame, event_, arg):
        if frame.f_code.co_name == "f":
            lines_run.add(frame.f_lineno)
            return trace
        return None

    for place in PLACES:
        module = load(function_source(place.format(c="seen(a < b)")), tmp_path)
        lines_run.clear()
        values.clear()
        module.seen = lambda value: values.add(value) or value
        previous = sys.gettrace()
        sys.settrace(trace)
        try:
            for args in INPUTS:
                outcome(module.f, args)
        finally:
            sys.settrace(previous)
        body = module.f.__code__.co_firstlineno
        statements = {node.lineno for node in ast.walk(ast.parse(inspect.getsource(module.f)))
                      if isinstance(node, ast.stmt) and not isinstance(node, ast.FunctionDef)}
        assert {body + line - 1 for line in statements} <= lines_run, place
        assert values == {False, True}, place


# Statements whose notes, followed word for word, once changed what the code
# does: an operand read before a pop with an index read after it, a chain
# under `not` written without parentheses, a part of the statement evaluated
# before the chain moved behind it; and forms that were refused in turn.
@pytest.mark.parametrize("statement", [
    "while len(xs) > 0 and len(xs) <= xs.pop(0) <= 20:\n    n += 1\n",
    "return len(xs) < xs.pop(0) < 9\n",
    "return xs[-1] < xs.pop(0) < 9\n",
    "if len(xs) > 1 and xs[0] < xs.pop(a) < 9:\n    n = 1\n",
    "return len(xs) - 2 < xs.pop(0) < b\n",
    "if not 0 <= a < b:\n    n = 1\n",
    "return not a < b <= 3\n",
    "if not 0 < xs.pop() < 5:\n    n = 1\n",
    "return not 0 < xs.pop() < 5\n",
    "if not a <= xs.pop(0) < b:\n    n = 1\n",
    "while 0 < xs.pop(ys.pop(0)) < 5:\n    n += 1\n",
    "return xs.pop() - (1 if 0 < xs.pop() < 5 else 0)\n",
    "return pick(xs.pop(), 0 < xs.pop() < 5)\n",
    "return len(xs) + pick(0, 0 < xs.pop() < 5)\n",
    "if a <= xs.pop(0) <= xs.pop(0) <= b:\n    n = 1\n",
    "while True:\n    if not 0 < xs.pop(xs.pop(0)) < 5:\n        break\n    n += 1\n",
    "return a <= xs.pop(0) <= a + 3\n",
    # Targets and callees that Python reads before the value or the arguments,
    # and a field read again after a call that changes it.
    "xs[1] += xs.pop(0)\n",
    "xs[0] += xs.pop(0)\n",
    "s.items[1] += s.items.pop(0)\n",
    "xs[len(xs) - 1] += xs.pop(0)\n",
    "xs[-1] += 1 if 0 < xs.pop() < 5 else 0\n",
    "s.rows[0].append(len(s.rows.pop(0)))\n",
    "return pick(0, 0 < s.n < bump(s) < 9)\n",
    # A field of an object that may be None, read before the test of it.
    "if node is not None and b < -node.value >= b:\n    n = 1\n",
    "c = (0 < -node.value < 10) if node is not None else False\nreturn pick(n, c)\n",
    "cur = node\nwhile cur is not None and 0 < -cur.value < 10:\n    n += 1\n    cur = cur.next\n",
    # The chain's first operand, read after a later operand's moved code.
    "if bump(s) > 3 > -s.n > -10:\n    n = 1\n",
    "if bump(s) != a <= -s.n < pick(c=len(xs) > 1, a=xs.pop()):\n    n = 1\n",
    # A pop's list, which Python reads before the index that changes it.
    "return s.items.pop(admit(s, a))\n",
    "return s.rows[0].pop(drop_row(s))\n",
    "return s.rows[s.rows[0][0]].pop(1)\n",
    "return s.rows[s.n % 3].pop(bump(s) - 5)\n",
    "if 0 <= s.rows[0].pop(len(s.rows.pop()) - 1) < 9:\n    n = 1\n",
    # A starred item printed back, and a float read where the form's
    # variable first held an integer.
    "n = pick(a, xs.pop(-2) < a) + len([*ys, 1])\n",
    "w = ws.pop(0) if a > 0 else 0\nif w > 1.0:\n    n = 1\n",
    # The field a target names, read before the call that changes it.
    "s.n += pick(a, 0 < bump(s) < 9 < 10)\n",
    # Keyword values, read after the positional arguments.
    "return pick(len(xs), c=0 < xs.pop() < 5)\n",
    # An index without a call, which the steps read twice.
    "return xs.pop(b - a) + len(xs)\n",
    "return xs.pop(-a) + len(xs)\n",
    # A `break` in the `else` of a loop in the `else` of a `while`.
    "for r in range(2):\n    while 0 < xs.pop() < 5:\n        n += 1\n    else:\n        for v in ys:\n"
    "            n += v\n        else:\n            break\n    n = n + 100\n",
])
def test_a_reported_statement_keeps_its_meaning_when_its_notes_are_followed(tmp_path, statement):
    original, func, _, _ = followed(function_source(statement), tmp_path)
    assert_same_outcomes(original, func, INPUTS)


# A float that a branch of a conditional expression gives, made in any way:
# the variable for the conditional's value is declared with the type the
# compiler gives it, so that the form compiles.
@pytest.mark.parametrize("value", [
    "xs.pop(0) / 2 if a > 0 else 0", "xs.pop(0) * 0.5 if a > 0 else 0", "abs(ws.pop(0)) if a > 0 else 0",
    "min(ws.pop(0), 2.0) if a > 0 else 0", "-ws.pop(0) if a > 0 else 0", "a * ws.pop(0) if a > 0 else 0",
    "0 if a <= 0 else 2 ** ws.pop(0)", "(xs.pop(0) / 2 if b > 0 else 1) if a > 0 else 0",
    "(ws.pop(0) if b > 0 else 1) if a > 0 else b",
], ids=["quotient", "product", "abs", "min", "sign", "item-on-the-right", "power", "nested", "nested-both"])
def test_a_float_branch_is_written_with_a_variable_that_holds_a_float(tmp_path, value):
    original, func, _, _ = followed(function_source(f"w = {value}\nn = int(w * 4)\n"), tmp_path)
    assert_same_outcomes(original, func, INPUTS)


# Where the other branch of a conditional expression may raise where it
# stands (its object may be None), it cannot be evaluated first: the variable
# is declared with its type's zero and the other branch assigned under the
# `else`. A name of the module's, or an attribute of one, reads the same
# anywhere: it is the variable's first value.
@pytest.mark.parametrize(("value", "first_value"), [
    ("ws.pop(0) if s.link is None else s.link.value", "0.0"), ("ws.pop(0) if a > 0 else Config.RATE", "Config.RATE"),
    ("ws.pop(0) if a > 0 else RATE", "RATE"),
], ids=["field-of-optional", "class-attribute", "module-name"])
def test_the_other_branch_of_a_conditional_is_evaluated_first_only_where_it_cannot_raise(tmp_path, value,
                                                                                          first_value):
    source = function_source(f"w = {value}\nn = int(w * 4)\n") + "\n\nRATE = 0.75\n\n\nclass Config:\n    RATE = 1.5\n"
    original, func, rounds, (_, form, _) = followed(source, tmp_path)
    assert_same_outcomes(original, func, INPUTS)
    assert rounds == 1
    assert f"r: float = {first_value}" in form, form
    assert ("else:" in form) == (first_value == "0.0"), form


COUNTED = '''
from dataclasses import dataclass


@dataclass
class Counted:
    reads: int
    values: list[int]

    def __getitem__(self, i: int) -> int:
        self.reads += 1
        return self.values[i]


@dataclass
class Holder:
    c: Counted
    cs: list[Counted]


def f(c: Counted, a: int, h: Holder) -> int:
    n = 0
    {statement}
    return n + 100 * c.reads + 1000 * h.c.reads + 10000 * h.cs[0].reads
'''


TALLIED = '''
from dataclasses import dataclass


@dataclass(eq=False)
class Tally:
    n: int
    seen: list[int]

    def __eq__(self, other: "Tally") -> bool:
        self.seen.append(other.n)
        return self.n == other.n


def f(p: Tally, q: Tally, a: bool, b: bool) -> int:
    n = 0
    {statement}
    return n + 100 * len(p.seen)
'''


# An item of an object whose class defines __getitem__ is read by calling it,
# and `==` on objects whose class defines __eq__ compares by calling it: a
# chain that shares such an operand reads it once, as the chain does.
@pytest.mark.parametrize("statement", [
    "if 0 <= c[0] < a:\n        n = 1", "if a < 9 and -1 < c[1] <= c[0] < a:\n        n = 1",
    "n = 1 if a <= c[0] != c[1] else 2", "if 0 <= h.c[0] < a:\n        n = 1", "if 0 <= h.cs[0][1] < a:\n        n = 1",
], ids=["shared", "two-shared", "compared-again", "field", "item-of-a-list"])
def test_an_item_read_through_a_method_of_the_model_is_read_once(tmp_path, statement):
    original, func, rounds, _ = followed(COUNTED.format(statement=statement), tmp_path)
    assert rounds == 1
    Counted, Holder = original.__globals__["Counted"], original.__globals__["Holder"]
    for values, a in itertools.product(([1, 2], [5, 0], [-1, 3], [3, 3]), (0, 2, 4, 6)):
        args = (Counted(0, values), a, Holder(Counted(0, values), [Counted(0, values[::-1])]))
        assert outcome(original, args) == outcome(func, args), (args, inspect.getsource(func))


def test_a_comparison_through_a_method_of_the_model_is_made_once(tmp_path):
    original, func, rounds, _ = followed(TALLIED.format(statement="if a <= (p == q) <= b:\n        n = 1"), tmp_path)
    assert rounds == 1
    Tally = original.__globals__["Tally"]
    for args in [(Tally(1, []), Tally(m, []), a, b) for m in (1, 2) for a in (False, True) for b in (False, True)]:
        assert outcome(original, args) == outcome(func, args), (args, inspect.getsource(func))


# Runs of `and` and `or` nested in runs of their kind, a run at the first
# place of its own: the chain's one-line form prints each run as one.
@pytest.mark.parametrize("statement", [
    "if ((a > 0 and b > 0) and a != b) and 0 < a < b:\n    n = 1\n",
    "if ((a > 0 or b > 0) or a == b) or 0 < a < b:\n    n = 1\n",
], ids=["and", "or"])
def test_a_chain_joined_in_place_prints_each_run_of_and_or_as_one(tmp_path, statement):
    source = function_source(statement)
    original, func, _, (line, form, one_line) = followed(source, tmp_path)
    assert one_line
    assert_joined_in_place(source, line, form[0])
    assert_same_outcomes(original, func, INPUTS)
