"""The forms that the notes on a chained comparison and on list.pop() with an
index write, followed by machine: generated statements that hold a chain (of
names, constants, reads of the list, calls, pops with and without an index,
fields of a dataclass and a call that changes one, and an operand refused in
its own right) in every place a statement may hold it (augmented assignments
to an item or a field, a method called on an item, beside the user's own
`and`, `or`, `not` and arithmetic). Each note's form is pasted in place of the
statement, as the user would, until the function compiles (each round removes
what its note was about); the result does in CPython what the original does,
results, lists and fields alike. A chain whose shared operands are names,
constants or fields is written joined in its place on one line, which reads
back as the very tree of the statement with the chain joined."""

import ast
import importlib.util
import inspect
import itertools
import random
import re
import textwrap
from dataclasses import dataclass

import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

from kestrix.program import Program
from written_out import outcome

HELPERS = '''
from dataclasses import dataclass


@dataclass
class Box:
    n: int
    items: list[int]
    rows: list[list[int]]


def pick(a: int, c: bool) -> int:
    if c:
        return a
    return a + 10


def bump(s: Box) -> int:
    s.n += 10
    return 5
'''


@dataclass
class Box:
    """The generated module's Box, as the inputs give it: a dataclass compares
    by its fields, whichever module's class made it."""
    n: int
    items: list[int]
    rows: list[list[int]]


OPERANDS = [
    # names, constants and a field
    "a", "b", "0", "3", "-1", "s.n",
    # reads of the list and calls
    "xs[0]", "xs[-1]", "len(xs)", "len(ys)", "abs(a)",
    # a call that changes the field
    "bump(s)",
    # pops, with indices of every sign
    "xs.pop()", "xs.pop(0)", "xs.pop(1)", "xs.pop(-1)", "xs.pop(-2)", "xs.pop(a)", "ys.pop()",
    "s.items.pop(0)", "len(s.rows.pop())", "len(s.rows.pop(0))",
    # an index the front end refuses in its own right
    "xs.pop(ys.pop(0))",
]
# The operands that read the same value twice in a row.
REPEATABLE = {"a", "b", "0", "3", "-1", "s.n"}
OPERATORS = ["<", "<=", ">", ">=", "==", "!="]

# Where the condition stands: {c} is the condition, the function returns an int.
PLACES = [
    "if {c}:\n    n = 1\n",
    "if {c}:\n    n = 1\nelse:\n    n = 2\n",
    "if a > 5:\n    n = 7\nelif {c}:\n    n = 1\nelse:\n    n = 2\n",
    "while {c}:\n    n += 1\n    if n > 3:\n        break\n",
    "while {c}:\n    n += 1\n    if n > 3:\n        break\nelse:\n    n = n + 10\n",
    "for r in range(2):\n    while {c}:\n        n += 1\n        if n > 3:\n            break\n    else:\n"
    "        n = n + 10\n        continue\n    n = n + 100\n",
    "return pick(n, {c})\n",
    "c = {c}\nif c:\n    n = 1\n",
    "return pick(len(xs), {c})\n",
    "return pick(xs.pop(), {c})\n",
    "return len(xs) + pick(0, {c})\n",
    "return xs.pop() - (1 if {c} else 0)\n",
    "return 1 if {c} else 2\n",
    "return a if a > 1 else (1 if {c} else 2)\n",
    "c = {c} if len(xs) > 0 else False\nreturn pick(n, c)\n",
    "return pick(a, False if a > 0 else {c})\n",
    "n += pick(len(xs), {c})\n",
    "pick(xs.pop(), {c})\n",
    "assert {c} or a < 5, \"small\"\n",
    # augmented assignments to an item of the popped list and to fields,
    # whose targets Python reads before the value
    "xs[1] += pick(a, {c})\n",
    "xs[len(xs) - 1] += pick(1, {c})\n",
    "s.items[0] += pick(b, {c})\n",
    "s.n += pick(a, {c})\n",
    # a method called on an item, which Python looks up before the arguments
    "s.rows[0].append(pick(a, {c}))\n",
    # arithmetic in parentheses beside the condition
    "return (a - b) * pick(2, {c})\n",
    "return -(b - a) // 2 + pick(a - 1, {c}) % 3\n",
]
# What the condition is made of around the chain: {k} is the chain.
WRAPPERS = ["{k}", "not {k}", "a > 0 and {k}", "len(xs) > 1 and {k}", "a > 0 or {k}", "len(ys) == 0 or not {k}",
            "a > 0 and ({k} or b > 0)", "not ({k} and a > 0)",
            # the user's own `or` inside `and` and `not`
            "{k} and (a > 0 or b > 0)", "not (a > 0 or {k})", "b < 3 and not (a == 0 or {k})",
            # arithmetic in parentheses beside the chain
            "(a - b) * 2 > 0 and {k}", "{k} or a - (b - 1) > 0", "(a + 1) * (b - a) < 4 and (not {k} or -a < b)"]

LISTS = [list(items) for n in range(4) for items in itertools.product([0, 3, 7], repeat=n)]
BOXES = [Box(n, items, rows) for n in (3, -1) for items in ([], [1], [4, 0, 7])
         for rows in ([], [[1]], [[2, 2], [], [5]])]
# A fixed sample of every combination of lists, numbers and boxes.
INPUTS = random.Random(0).sample(
    [(xs, ys, a, b, box) for xs in LISTS for ys in ([], [0], [1, -1], [5]) for a in (-1, 0, 2) for b in (0, 5)
     for box in BOXES], 400)


def refusals(operands):
    """How many refusals a chain of `operands` meets: the chain's own and one
    for each pop with an index."""
    return 1 + sum(operand.count(".pop(") - operand.count(".pop()") for operand in operands)


def operand_lists(n):
    """`n` operands; of four, often a field the chain shares beside a call
    that changes it, as in `0 < s.n < bump(s) < 9`."""
    drawn = st.lists(st.sampled_from(OPERANDS), min_size=n, max_size=n)
    if n == 4:
        drawn = st.one_of(drawn, st.lists(st.sampled_from(OPERANDS), min_size=2, max_size=2).map(
            lambda ends: [ends[0], "s.n", "bump(s)", ends[1]]))
    return drawn.filter(lambda operands: refusals(operands) <= 4)


# Chains that the notes mend in at most four rounds.
chains = st.integers(2, 4).flatmap(lambda n: st.tuples(
    operand_lists(n), st.lists(st.sampled_from(OPERATORS), min_size=n - 1, max_size=n - 1)))


def chain_text(operands, operators):
    parts = [operands[0]]
    for op, operand in zip(operators, operands[1:]):
        parts += [op, operand]
    return " ".join(parts)


def function_source(statement):
    body = "n = 0\n" + statement + "return n\n"
    return (HELPERS + "\n\ndef f(xs: list[int], ys: list[int], a: int, b: int, s: Box) -> int:\n"
            + textwrap.indent(body, "    "))


_loaded = 0


def load(source, tmp_path):
    global _loaded
    _loaded += 1
    path = tmp_path / f"followed_{_loaded}.py"
    path.write_text(source)
    module_spec = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module.f


def form_of(note):
    """The code a note writes: the block after 'write', or the statement it
    quotes on one line; None for a note that says what to do in words."""
    if "\n    " in note:
        lines = []
        for line in note.split("\n")[1:]:
            if not line.startswith("    "):
                break
            lines.append(line[4:])
        return lines, False
    quoted = re.search(r"as in '(.+)'\.$", note)
    return ([quoted.group(1)], True) if quoted else (None, False)


def refused_statement(tree, line):
    """The innermost statement whose own expressions (not its body) stand on `line`."""
    found = None
    for node in ast.walk(tree):
        if not isinstance(node, ast.stmt) or isinstance(node, ast.FunctionDef):
            continue
        bodies = [s for field in ("body", "orelse") for s in getattr(node, field, [])]
        header_end = bodies[0].lineno - 1 if bodies else node.end_lineno
        if node.lineno <= line <= header_end and (found is None or node.lineno >= found.lineno):
            found = node
    return found


def pasted(source, line, form, one_line):
    """`source` with the statement refused at `line` replaced by `form`, its
    bodies filled in where the form names them."""
    lines = source.split("\n")
    stmt = refused_statement(ast.parse(source), line)
    indent = " " * stmt.col_offset
    if one_line:
        header_end = stmt.body[0].lineno - 1 if hasattr(stmt, "body") and isinstance(stmt.body, list) \
            else stmt.end_lineno
        return "\n".join(lines[:stmt.lineno - 1] + [indent + form[0]] + lines[header_end:])
    fills = {"<the body of the 'if'>": stmt.__dict__.get("body"), "<the body of the loop>": stmt.__dict__.get("body"),
             "<the statements of the 'else'>": stmt.__dict__.get("orelse"),
             "<the statements of the loop's 'else'>": stmt.__dict__.get("orelse")}
    new = []
    for form_line in form:
        text = form_line.strip()
        if text in fills:
            depth = " " * (len(form_line) - len(form_line.lstrip()))
            code = "\n".join(ast.unparse(s) for s in fills[text])
            new += [indent + depth + code_line for code_line in code.split("\n")]
        else:
            new.append(indent + form_line)
    return "\n".join(lines[:stmt.lineno - 1] + new + lines[stmt.end_lineno:])


def followed(source, tmp_path):
    """The function of `source` and the function its notes lead to, followed
    word for word until it compiles, the number of notes followed, and the
    first note's form as (line, form, one_line)."""
    original = func = load(source, tmp_path)
    first_form = None
    for rounds in itertools.count():
        try:
            Program().compile(func)
            return original, func, rounds, first_form
        except ValueError as exc:
            assert rounds < 4, f"still refused after four rounds:\n{source}"
            first = str(exc).splitlines()[0]
            assert first.endswith(("Only single comparison supported",
                                   "list.pop() takes no arguments (index variant is not supported)")), (first, source)
            # The line is counted from the function's `def`.
            line = int(re.search(r", line (\d+): ", first).group(1)) + func.__code__.co_firstlineno - 1
            [note] = exc.__notes__[:-1]
            if note.startswith("list.pop() takes the last item when given no index"):
                # xs.pop(-1): the note names the call to write instead.
                form_source = source.replace("pop(-1)", "pop()")
            else:
                form, one_line = form_of(note)
                assert form is not None, (note, source)
                if rounds == 0:
                    first_form = (line, form, one_line)
                form_source = pasted(source, line, form, one_line)
            assert form_source != source, (note, source)
            source = form_source
            func = load(source, tmp_path)


class JoinedInPlace(ast.NodeTransformer):
    """The chain `chain` of a tree written as single comparisons joined by
    `and` in its place, among the operands of an `and` it stands in."""

    def __init__(self, chain):
        self.chain = chain

    def visit_Compare(self, node):
        if node is not self.chain:
            return self.generic_visit(node)
        operands = [node.left, *node.comparators]
        joined = ast.BoolOp(ast.And(), [ast.Compare(left, [op], [right])
                                        for left, op, right in zip(operands, node.ops, operands[1:])])
        joined.is_chain = True
        return joined

    def visit_BoolOp(self, node):
        self.generic_visit(node)
        if isinstance(node.op, ast.And):
            node.values = [v for value in node.values
                           for v in (value.values if getattr(value, "is_chain", False) else [value])]
        return node


def assert_joined_in_place(source, line, form_line):
    """The one line `form_line` reads back as the tree of the statement at
    `line` with its chain joined in place (of a compound statement, its test)."""
    stmt = refused_statement(ast.parse(source), line)
    header = getattr(stmt, "test", None) if isinstance(stmt, (ast.If, ast.While)) else stmt
    [chain] = [node for node in ast.walk(header) if isinstance(node, ast.Compare) and len(node.ops) > 1]
    expected = JoinedInPlace(chain).visit(header)
    if header is stmt:
        printed = ast.parse(form_line).body[0]
    else:
        printed = ast.parse(form_line.removeprefix("el") + "\n    pass").body[0].test
    assert ast.dump(printed) == ast.dump(expected), (form_line, source)


def assert_same_outcomes(original, func):
    for args in INPUTS:
        assert outcome(original, args) == outcome(func, args), (args, inspect.getsource(func))


@settings(max_examples=600, deadline=None, derandomize=True, database=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(chain=chains, place=st.sampled_from(PLACES), wrapper=st.sampled_from(WRAPPERS))
def test_a_note_followed_word_for_word_compiles_and_keeps_the_meaning(tmp_path, chain, place, wrapper):
    source = function_source(place.format(c=wrapper.format(k=chain_text(*chain))))
    original, func, rounds, first_form = followed(source, tmp_path)
    event(f"compiled after {rounds} notes")
    operands = chain[0]
    if len(operands) > 2 and all(operand in REPEATABLE for operand in operands[1:-1]) and refusals(operands) == 1:
        # Nothing to move: the chain's own note writes it joined in its place.
        event("joined in place")
        line, form, one_line = first_form
        assert one_line, (form, source)
        assert_joined_in_place(source, line, form[0])
    assert_same_outcomes(original, func)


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
])
def test_a_reported_statement_keeps_its_meaning_when_its_notes_are_followed(tmp_path, statement):
    original, func, _, _ = followed(function_source(statement), tmp_path)
    assert_same_outcomes(original, func)
