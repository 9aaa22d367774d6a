"""The notes on list.pop() with an index followed as a literal reader follows
them, by machine, and run in CPython beside the original, comparing results,
arguments (lists and fields) and the calls the model's helpers log.

A note that writes a form is followed as a user pastes it: the form in place
of the statement, its bodies where it names them in angle brackets, until the
function compiles. A note in words is turned into code by this reading and
nothing else, with nothing added to its words:

1. A note that begins "Read the list into a variable once, as in V = E, where
   the pop would read it:" makes its first step `V = E`.
2. The steps are what follows "do this where the pop stands, and only when the
   pop would run, in this order: " up to "; then write T where the pop
   stood.", one step per clause between "; ".
3. A step runs the code quoted after its "as in ": `N = E` as the assignment
   expression `(N := E)`, `S for each K in R where C` as `[S for K in R if
   C]`, any other code as it stands.
4. The steps in order, then T, as the items of a tuple whose last item is
   taken, stand in place of the pop's call: Python evaluates the items of a
   tuple in order, and an expression where the pop stood runs exactly when
   the pop would.

The sentences that name no step (the example of list.pop() without an index,
the advice to take items from the end) are matched in full, so that a note
that says anything more or else fails here.

The inputs are made here, at run time, from a fixed seed."""

import ast
import inspect
import itertools
import random
import re
import textwrap
from dataclasses import dataclass

import pytest

import bi_models_pop as m
from kestrix.program import Program
from written_out import Arguments, assert_same_outcomes, followed, load, outcome

POP = "list.pop() takes no arguments (index variant is not supported)"

# The sentences of a note in words.
KEPT_READ = re.compile(r"Read the list into a variable once, as in (?P<code>\w+ = .+?), where the pop would read it: ")
EXAMPLE = re.compile(r"list\.pop\(\) takes the last item, as in (?P<named>.+?)\.pop\(\)\. To take the item at index "
                     r"(?P<index>.+?), ")
STEPS = re.compile(r"do this where the pop stands, and only when the pop would run, in this order: (?P<steps>.+?); "
                   r"then write (?P<item>\w+) where the pop stood\. ")
ADVICE = re.compile(r"To take items from the front one by one, keep the list in reverse order and take each from "
                    r"the end with (?P<advised>.+?)\.pop\(\)\.")
# A form: the block after "write".
FORM = re.compile(r"read it and rebuild (?P<rebuilt>.+?) without it: in place of the statement, write\n"
                  r"(?P<form>(?:    .*\n)+)")


def step_code(step):
    """The code one step of a note in words runs (rule 3)."""
    code = step.split("as in ", 1)[1]
    loop = re.fullmatch(r"(?P<body>.+) for each (?P<name>\w+) in (?P<range>.+) where (?P<test>.+)", code)
    if loop:
        return f"[{loop['body']} for {loop['name']} in {loop['range']} if {loop['test']}]"
    assignment = re.fullmatch(r"(?P<name>\w+) = (?P<value>.+)", code)
    if assignment:
        return f"({assignment['name']} := {assignment['value']})"
    return code


def read_in_words(note):
    """The note in words as the expression that stands in place of the pop
    (rules 1 to 4), and the parts of its sentences."""
    kept = KEPT_READ.match(note)
    rest = note[kept.end():] if kept else note
    example = EXAMPLE.match(rest)
    assert example, note
    steps = STEPS.match(rest, example.end())
    assert steps, note
    advice = ADVICE.fullmatch(rest, steps.end())
    assert advice, note
    codes = [f"({kept['code'].replace(' = ', ' := ', 1)})"] if kept else []
    codes += [step_code(step) for step in steps["steps"].split("; ")]
    expression = ast.parse(f"({', '.join(codes + [steps['item']])})[-1]", mode="eval").body
    return expression, kept, example, steps, advice


def is_pop_with_index(node):
    return (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr == "pop"
            and len(node.args) == 1)


class InPlaceOfThePop(ast.NodeTransformer):
    def __init__(self, expression):
        self.expression = expression

    def visit_Call(self, node):
        return self.expression if is_pop_with_index(node) else self.generic_visit(node)


def followed_in_words(func, note):
    """`func` with the note in words followed, in the namespace of `func`'s
    module (the objects it makes are of the same classes)."""
    tree = ast.parse(textwrap.dedent(inspect.getsource(func)))
    expression = read_in_words(note)[0]
    tree = ast.fix_missing_locations(InPlaceOfThePop(expression).visit(tree))
    namespace = dict(func.__globals__)
    exec(compile(tree, f"<{func.__name__} followed>", "exec"), namespace)
    return namespace[func.__name__]


def the_note(func):
    with pytest.raises(ValueError) as info:
        Program().compile(func)
    assert str(info.value).splitlines()[0].endswith(": " + POP), str(info.value)
    [note] = info.value.__notes__[:-1]
    return note


# ---- generated statements ------------------------------------------------------------
#
# Helpers that log each call in q.log: an index with an effect (bump), one
# that rebinds the list whose pop is called (grow, regrow), lists that a call
# gives, another list each call (made, made_objs), a pair, a new object.

HELPERS = '''
from dataclasses import dataclass


@dataclass
class Obj:
    n: int


@dataclass
class Q:
    items: list[int]
    objs: list[Obj]
    rows: list[list[int]]
    log: list[int]


def pick(a: int, c: bool) -> int:
    if c:
        return a
    return a + 10


def bump(q: Q) -> int:
    q.log.append(1)
    return len(q.log) % 3 - 1


def grow(q: Q) -> int:
    q.log.append(2)
    q.items = q.items + [len(q.log)]
    return len(q.log) % 4 - 2


def made(q: Q) -> list[int]:
    q.log.append(3)
    return q.items + [len(q.log)]


def two(q: Q) -> tuple[int, int]:
    q.log.append(4)
    return len(q.log), -len(q.log)


def fresh(q: Q) -> Obj:
    q.log.append(5)
    return Obj(100 + len(q.log))


def regrow(q: Q) -> int:
    q.log.append(6)
    q.objs = q.objs + [Obj(-len(q.log))]
    return len(q.log) % 3 - 2


def made_objs(q: Q) -> list[Obj]:
    q.log.append(7)
    return q.objs + [Obj(200 + len(q.log))]
'''

SIGNATURE = "def f(xs: list[int], ys: list[int], a: int, b: int, q: Q) -> int:\n"


@dataclass
class Obj:
    """The generated module's Obj and Q, as the inputs give them."""
    n: int


@dataclass
class Q:
    items: list[int]
    objs: list[Obj]
    rows: list[list[int]]
    log: list[int]


# Pops whose item is an integer: a constant index, one counted from the end,
# a name that may be negative, arithmetic without a call, an index with an
# effect, an index that rebinds the list, a list a call gives, a list that is
# an item.
INT_POPS = ["xs.pop(0)", "xs.pop(-2)", "xs.pop(a)", "xs.pop(b - a)", "xs.pop(bump(q))", "q.items.pop(grow(q))",
            "made(q).pop(a)", "q.rows[0].pop(bump(q))"]
# Where a statement can be written as statements: {p} is the pop.
INT_SHAPES = [
    # a branch of a conditional expression beside one that is more than a
    # name or a constant, either way round
    "return {p} if a > 0 else len(xs)",
    "return len(ys) - 1 if a > 0 else {p}",
    "return {p} if a > 0 else bump(q) + 5",
    # a float branch written second
    "w = len(xs) if a > 1 else {p} / 2\nreturn int(w * 4)",
    # a truth value
    "c = {p} > 1 if b > 0 else len(ys) > 2\nreturn pick(a, c)",
    # an argument under a condition, and a conditional expression as an argument
    "return pick({p}, b > 0) if a > 0 else pick(a, False)",
    "return min(len(ys) if b > 0 else {p}, 3)",
    "return pick(a, b > 0 and (len(xs) if a > 0 else {p}) > 1)",
    # nested conditional expressions
    "return ({p} if b > 0 else len(ys)) if a > 0 else pick(b, True)",
    # targets: plain, with a value that changes the target's list, augmented, tuple
    "ys[{p} % 3] = len(xs) + b\nreturn len(ys)",
    "q.items[{p} % 2] = grow(q)\nreturn len(q.items)",
    "ys[{p} % 3] += bump(q)\nreturn len(ys)",
    "n, ys[{p} % 3] = two(q)\nreturn n",
    # the test of a loop
    "n = 0\nwhile n < 3 and (len(ys) - n if b > 0 else {p}) > 1:\n    n += 1\nreturn n",
]
# Pops whose item is an object, in a branch beside a call: words.
OBJECT_POPS = ["q.objs.pop(0)", "q.objs.pop(-2)", "q.objs.pop(a)", "q.objs.pop(bump(q))", "q.objs.pop(regrow(q))",
               "made_objs(q).pop(b - a)"]
OBJECT_SHAPES = ["return ({p} if a > 0 else fresh(q)).n", "return pick((fresh(q) if b > 0 else {p}).n, a > 1)"]


def function_source(statement):
    return HELPERS + "\n\n" + SIGNATURE + textwrap.indent(statement, "    ") + "\n"


# Lists, numbers and objects drawn from a fixed seed.
_draw = random.Random(87)


def _ints(values, longest):
    return [_draw.choice(values) for _ in range(_draw.randint(0, longest))]


INPUTS = [Arguments((_ints(range(-2, 5), 4), _ints(range(4), 4), _draw.randint(-3, 3), _draw.randint(-2, 2),
                     Q(_ints(range(-1, 4), 3), [Obj(n) for n in _ints(range(-3, 9), 3)],
                       [_ints(range(3), 3) for _ in range(_draw.randint(0, 2))], [])))
          for _ in range(320)]


def test_the_inputs_take_each_way_through_every_shape(tmp_path):
    """The pop runs for some inputs, and where it stands under a condition,
    not for others; the statement ends without an exception for some."""
    for shape in INT_SHAPES + OBJECT_SHAPES:
        module = load(function_source(shape.format(p="seen(len(xs))")), tmp_path)
        runs = []
        module.seen = lambda value: runs.append(value) or value
        taken, returned = set(), set()
        for args in INPUTS:
            runs.clear()
            returned.add(outcome(module.f, args)[0][0] == "returned")
            taken.add(bool(runs))
        conditional = re.search(r" if | and |while ", shape) is not None
        assert taken == ({False, True} if conditional else {True}) and True in returned, shape


@pytest.mark.parametrize(("shape", "pop"), list(itertools.product(INT_SHAPES, INT_POPS)))
def test_a_pop_of_an_integer_gets_a_form_that_compiles_and_keeps_the_meaning(tmp_path, shape, pop):
    source = function_source(shape.format(p=pop))
    original, func, rounds, first_form = followed(source, tmp_path)
    assert rounds >= 1 and first_form is not None
    assert_same_outcomes(original, func, INPUTS)


@pytest.mark.parametrize(("shape", "pop"), list(itertools.product(OBJECT_SHAPES, OBJECT_POPS)))
def test_a_pop_of_an_object_gets_words_that_followed_as_written_keep_the_meaning(tmp_path, shape, pop):
    original = load(function_source(shape.format(p=pop)), tmp_path).f
    note = the_note(original)
    assert not FORM.search(note), note
    _, kept, example, steps, advice = read_in_words(note)
    # Each value with an effect or that may change is read once, into a
    # variable that the steps name, the list before the index.
    list_, index = pop.split(".pop(")[0], pop.split(".pop(", 1)[1][:-1]
    written = note.replace(example["index"], "", 1).replace(f"as in {example['named']}.pop()", "", 1)
    for part in (list_, index):
        if re.fullmatch(r"\w+(\.\w+)*|-?\d+", part):
            continue
        assert written.count(part) == 1, (part, note)
    if kept:
        assert kept["code"].endswith(f" = {list_}") and example["named"] == advice["advised"] != list_, note
    assert_same_outcomes(original, followed_in_words(original, note), INPUTS)


# ---- the notes on lists that run code to be read -----------------------------------


# What the forms of a note say, sentence by sentence. The reading of the list
# into a variable is matched where the note has it.
FIRST_OF_FORM = re.compile(r"(?:Read the list into a variable once, as the code below does with (?P<variable>\w+) = "
                           r"(?P<read>.+?): )?list\.pop\(\) takes the last item, as in (?P<named>.+?)\.pop\(\)\. "
                           r"To take the item at index (?P<index>.+?), ")


def followed_form(func, note):
    """The function `note`'s form makes of `func`: the code it writes in place
    of the statement that holds the pop."""
    tree = ast.parse(textwrap.dedent(inspect.getsource(func)))
    [function] = tree.body
    form = FORM.search(note)
    [at] = [k for k, stmt in enumerate(function.body) if any(map(is_pop_with_index, ast.walk(stmt)))]
    function.body[at:at + 1] = ast.parse(textwrap.dedent(form["form"])).body
    namespace = dict(func.__globals__)
    exec(compile(ast.fix_missing_locations(tree), f"<{func.__name__} followed>", "exec"), namespace)
    return namespace[func.__name__]


STOCKS = [(reads, hits, list(items), [list(items), [7, *items]])
          for n in range(4) for items in itertools.product([1, 5], repeat=n) for reads in (0, 3) for hits in (0, 2)]


@pytest.mark.parametrize(("func", "the_list", "variable"), [
    # The call's value: the same list each call, and a new one each call.
    (m.front_of_taken, "take(s)", "items"), (m.pop_of_made, "made(s)", "items"),
    # A call in a branch of a conditional expression.
    (m.front_of_taken_or_hits, "take(s)", "items"), (m.pop_of_made_or_hits, "made(s)", "items"),
    # A method's value, and a method called on a call's value.
    (m.pop_of_fresh, "s.fresh()", "items"), (m.pop_of_fresh_or_hits, "s.fresh()", "items"),
    (m.pop_of_taken_copy, "take(s).copy()", "items"),
    # An item read through the class's own __getitem__.
    (m.pop_of_row, "s[0]", "items"), (m.pop_of_row_or_hits, "s[a % 2]", "items"),
    # A parameter called `items` leaves the variable another name.
    (m.pop_of_made_at_items, "made(s)", "items1"),
    # A branch whose value is an object: words.
    (m.mark_of_marks_or_new, "marks(s)", "items"), (m.new_or_mark_of_marks, "marks(s)", "items"),
], ids=["call", "fresh-call", "call-in-branch", "fresh-call-in-branch", "method", "method-in-branch",
        "method-on-call", "getitem", "getitem-in-branch", "items-taken", "object-of-call", "object-of-call-in-other-branch"])
def test_a_note_on_a_list_that_runs_code_followed_word_for_word_does_what_the_pop_does(func, the_list, variable):
    note = the_note(func)
    if FORM.search(note):
        first = FIRST_OF_FORM.match(note)
        assert first and (first["variable"], first["read"]) == (variable, the_list), note
        assert FORM.search(note)["rebuilt"] == variable, note
        assert f"{variable} = {the_list}" in (line.strip() for line in FORM.search(note)["form"].splitlines()), note
        written = followed_form(func, note)
        named, advised = first["named"], ADVICE.search(note)["advised"]
    else:
        _, kept, example, steps, advice = read_in_words(note)
        # The note begins with reading the list into a variable, once, and
        # every step and example names the variable.
        assert kept and kept.start() == 0 and kept["code"] == f"{variable} = {the_list}", note
        assert note.count(the_list) == 1, note
        assert all(f"{variable}." in step or f"{variable}[" in step for step in steps["steps"].split("; ")[-4:]), note
        written = followed_in_words(func, note)
        named, advised = example["named"], advice["advised"]
    # The first sentence writes the list there only, and every example names
    # the variable.
    assert note.count(the_list) == 1 + bool(FORM.search(note)), note
    assert named == advised == variable, note
    for stock, a, i in itertools.product(STOCKS, (-1, 0, 1, 2), range(-3, 3)):
        args = (m.Stock(*stock), a, i)
        assert outcome(func, args) == outcome(written, args), (args, note)
