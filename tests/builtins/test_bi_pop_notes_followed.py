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
why the note is in words, the advice to take items from the end) are matched
in full, so that a note that says anything more or else fails here.

The inputs are made here, at run time, from a fixed seed."""

import ast
import inspect
import itertools
import random
import re
import textwrap

import pytest

import bi_models_pop as m
import bi_pop_package.parts as parts
from bi_pop_package.logged import Obj, Q, Racks
from kestrix.program import Program
from written_out import (UNNAMED_CLASS, VALUE_MIXED, VALUE_TRUTH, Arguments, assert_same_outcomes, followed, form_of,
                         load, outcome, pasted)

POP = "list.pop() takes no arguments (index variant is not supported)"

# The sentences of a note in words.
KEPT_READ = re.compile(r"Read the list into a variable once, as in (?P<code>\w+ = .+?), where the pop would read it: ")
EXAMPLE = re.compile(r"list\.pop\(\) takes the last item, as in (?P<named>.+?)\.pop\(\)\. "
                     + "(?:" + re.escape(VALUE_MIXED).replace(re.escape("{}"), "(?P<operation>.+?)", 1)
                     .replace(re.escape("{}"), "(?P<kinds>.+?)", 1).replace(re.escape("{}"), "(?:both|them all)")
                     + "(?:" + re.escape(VALUE_TRUTH).replace(re.escape("{}"), "(?P<truth>.+?)") + ")?)?"
                     + "(?:" + re.escape(UNNAMED_CLASS).replace(re.escape("{}"), r"(?P<whose>[\w ]+)", 1)
                     .replace(re.escape("{}"), r"(?P<unnamed>[\w.]+)") + ")?"
                     + r"To take the item at index (?P<index>.+?), ")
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
# Helpers that log each call in q.log: an index with an effect (bump), ones
# that rebind the list whose pop is called (grow, regrow, rerow), lists that
# a call gives, another list each call (made, made_objs, made_rows), a pair,
# a new object, a new row, and a reading of an object that may be None.

HELPERS = """
import numpy as np

from bi_pop_package.logged import Box, Obj, Q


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


def held(o: Obj | None) -> int:
    if o is None:
        return -1
    return o.n


def fresh_row(q: Q) -> list[int]:
    q.log.append(8)
    return [len(q.log), 1]


def rerow(q: Q) -> int:
    q.log.append(9)
    q.rows = q.rows + [[len(q.log)]]
    return len(q.log) % 3 - 2


def made_rows(q: Q) -> list[list[int]]:
    q.log.append(10)
    return q.rows + [[-len(q.log)]]


def ready(q: Q, a: int) -> bool:
    q.log.append(11)
    return (a + len(q.log)) % 3 != 0


def ratio(q: Q, a: int) -> float:
    q.log.append(12)
    return (a + len(q.log) % 3 - 1) / 2


def found(q: Q, a: int) -> Obj | None:
    q.log.append(13)
    if a > 0 and len(q.objs) > 0:
        return q.objs[0]
    return None


def kept(q: Q, a: int) -> list[int]:
    q.log.append(14)
    if a > 0:
        return q.items
    return []
"""

SIGNATURE = "def f({params}) -> int:\n"
PARAMS = "xs: list[int], ys: list[int], a: int, b: int, q: Q"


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
    # tests that join the pop to a list's truth, a number's or an object's,
    # under `and`, `or` and `not`, in an `if`, an `elif`, a loop and a
    # conditional expression: the form keeps each as a truth value
    "if xs and {p} > 1:\n    return 1\nreturn 0",
    "if ys and {p}:\n    return 1\nreturn 0",
    "if not xs or {p} > 1:\n    return 1\nreturn 0",
    "if ys and not {p}:\n    return 1\nreturn 0",
    "if a > 0 and xs and {p} > 1 and ys:\n    return 1\nreturn 0",
    "if {p} > 1 and ys:\n    return 1\nreturn 0",
    "if not (ys and {p} > 1):\n    return 1\nreturn 0",
    "if a > 2:\n    return 1\nelif ys and {p} > 1:\n    return 2\nreturn 3",
    "n = 0\nwhile n < 4 and xs and {p} > -2:\n    n += 1\nreturn n",
    "n = 0\nwhile n < 4 and (not xs or {p} > 0):\n    n += 1\nreturn n",
    "return len(ys) if xs and {p} > 1 else a",
    "return {p} if xs else a",
    "return {p} if xs or ys else a",
    "return a if not ys else {p}",
    "if a and {p} > 1:\n    return 1\nreturn 0",
    "w = b / 2\nif w or {p} > 1:\n    return 1\nreturn 0",
    "o = q.objs[0] if q.objs else None\nif o and {p} > 1:\n    return o.n\nreturn 0",
    "if q.objs and q.objs[0] and {p} > 1:\n    return 1\nreturn 0",
    # `not` over an object, which may be None
    "o = q.objs[0] if q.objs else None\nif not o or {p} > 1:\n    return 1\nreturn 0",
    "o = q.objs[0] if q.objs else None\nreturn a if not o else {p}",
    # an object whose class defines __bool__ (Box(0) is false, and not
    # None), Optional or not, in a conditional expression's test and beside
    # the pop under `and`, `or` and `not`
    "o = Box(b)\nr = {p} if o else -1\nreturn r",
    "o = Box(b)\nreturn a if not o else {p}",
    "o = Box(b)\nif o and {p} > 1:\n    return 1\nreturn 0",
    "o = Box(b)\nif not o or {p} > 1:\n    return 1\nreturn 0",
    "o = Box(a) if b > 0 else None\nif o or {p} > 1:\n    return 1\nreturn 0",
    "o = Box(a) if b > 0 else None\nif not (o and {p} > 1):\n    return 1\nreturn 0",
    "n = 0\no = Box(b)\nwhile n < 3 and (not o or {p} > 0):\n    n += 1\nreturn n",
    # the pop's truth, and truths beside it, in an `assert`
    "assert ys and {p}, 'taken'\nreturn 1",
    "assert not xs or {p} > 1, f'{{a}} taken'\nreturn 1",
    "o = Box(b)\nassert not o or {p} > -1, 'taken'\nreturn 2",
]
# Pops whose item is an object.
OBJECT_POPS = ["q.objs.pop(0)", "q.objs.pop(-2)", "q.objs.pop(a)", "q.objs.pop(bump(q))", "q.objs.pop(regrow(q))",
               "made_objs(q).pop(b - a)"]
# Where the pop's item is the value of a branch: beside a call or None, the
# variable for it is declared `Obj | None` and first holds None; beside a
# name, it first holds that.
OBJECT_SHAPES = [
    "return ({p} if a > 0 else fresh(q)).n",
    "return pick((fresh(q) if b > 0 else {p}).n, a > 1)",
    "x = {p} if a > 0 else fresh(q)\nreturn x.n",
    # an argument
    "return held({p} if a > 0 else None)",
    "return held(fresh(q) if b > 0 else {p})",
    "return held(({p} if b > 0 else None) if a > 0 else fresh(q))",
    "o = fresh(q)\nreturn held({p} if a > 0 else o)",
    # the test of a loop, and of an `elif`
    "n = 0\nwhile n < 3 and held({p} if b > 0 else None) > 0:\n    n += 1\nreturn n",
    "if a > 2:\n    return 1\nelif held({p} if b > 0 else fresh(q)) > 1:\n    return 2\nreturn 3",
]
# Pops whose item is a list.
LIST_POPS = ["q.rows.pop(0)", "q.rows.pop(-2)", "q.rows.pop(a)", "q.rows.pop(bump(q))", "q.rows.pop(rerow(q))",
             "made_rows(q).pop(b - a)"]
# Where the pop's item is the value of a branch: beside a call, an item or an
# empty list, the variable for it is declared `list[int]` and first holds an
# empty list; beside a name, it first holds that.
LIST_SHAPES = [
    # a test that joins the pop to a list's truth
    "n = 0\nwhile n < 3 and q.rows and len({p}) > 0:\n    n += 1\nreturn n",
    "if q.rows and {p}:\n    return 1\nreturn 0",
    # an argument, either way round
    "return len({p} if a > 0 else fresh_row(q))",
    "return pick(len(fresh_row(q) if b > 0 else {p}), a > 1)",
    # an assignment, beside an item and beside an empty list
    "x = {p} if a > 0 else q.rows[0]\nreturn len(x)",
    "x = {p} if a > 0 else []\nreturn len(x) + len(q.rows)",
    # an index
    "return ({p} if a > 0 else fresh_row(q))[0]",
    # beside a name
    "o = fresh_row(q)\nreturn len({p} if a > 0 else o)",
    # nested
    "return len(({p} if b > 0 else []) if a > 0 else fresh_row(q))",
]


def function_source(statement, params=PARAMS, after=""):
    """The helpers, then `f` with the parameters `params` running
    `statement`, then `after`."""
    return HELPERS + "\n\n" + SIGNATURE.format(params=params) + textwrap.indent(statement, "    ") + "\n" + after


# Lists, numbers and objects drawn from a fixed seed.
_draw = random.Random(87)


def _ints(values, longest):
    return [_draw.choice(values) for _ in range(_draw.randint(0, longest))]


INPUTS = [Arguments((_ints(range(-2, 5), 4), _ints(range(4), 4), _draw.randint(-3, 3), _draw.randint(-2, 2),
                     Q(_ints(range(-1, 4), 3), [Obj(n) for n in _ints(range(-3, 9), 3)],
                       [_ints(range(3), 3) for _ in range(_draw.randint(0, 3))], [])))
          for _ in range(320)]


@pytest.mark.parametrize(("shapes", "seen"), [
    (INT_SHAPES, "seen(len(xs))"), (OBJECT_SHAPES, "seen(q.objs[0])"), (LIST_SHAPES, "seen(q.rows[0])"),
], ids=["int", "object", "list"])
def test_the_inputs_take_each_way_through_every_shape(tmp_path, shapes, seen):
    """The pop runs for some inputs, and where it stands under a condition,
    not for others; the statement ends without an exception for some."""
    for shape in shapes:
        module = load(function_source(shape.format(p=seen)), tmp_path)
        runs = []
        module.seen = lambda value: runs.append(value) or value
        taken, returned = set(), set()
        for args in INPUTS:
            runs.clear()
            returned.add(outcome(module.f, args)[0][0] == "returned")
            taken.add(bool(runs))
        # A pop that is the first operand of the test runs whatever follows it.
        conditional = re.search(r" if | and | or |while ", shape) is not None and not shape.startswith("if {p} ")
        assert taken == ({False, True} if conditional else {True}) and True in returned, shape


def assert_outcomes_kept_as_truth_values(form):
    """No variable of the form that keeps an outcome is assigned a list, a
    number or an object as it stands: each holds a truth value (a variable
    first assigned a list takes none after). `not o` is one. A call's value
    is one only where its type makes it one, which following the form shows."""
    for line in form:
        assigned = re.fullmatch(r"\s*ok\d* = (?P<value>.+)", line)
        value = re.sub(r"(\w)\(", r"\1<call>", assigned["value"]) if assigned else ""
        operands = re.split(r" and | or ", value.replace("(", "").replace(")", "")) if assigned else []
        assert not any(re.fullmatch(r"(not )?(xs|ys|a|b|w|q\.\w+)|o", operand) for operand in operands), form


@pytest.mark.parametrize(("shape", "pop"), list(itertools.product(INT_SHAPES, INT_POPS)))
def test_a_pop_of_an_integer_gets_a_form_that_compiles_and_keeps_the_meaning(tmp_path, shape, pop):
    source = function_source(shape.format(p=pop))
    original, func, rounds, first_form = followed(source, tmp_path)
    assert rounds >= 1 and first_form is not None
    assert_outcomes_kept_as_truth_values(first_form[1])
    assert_same_outcomes(original, func, INPUTS)


def declarations(form):
    """The lines of a form that declare a variable for an object or None, or
    for a list."""
    return [line.strip() for line in form if re.fullmatch(r"\s*r\d*: (.+ \| None = None|list\[.+\] = \[\])", line)]


@pytest.mark.parametrize(("shape", "pop"), list(itertools.product(OBJECT_SHAPES, OBJECT_POPS)))
def test_a_pop_of_an_object_gets_a_form_that_compiles_and_keeps_the_meaning(tmp_path, shape, pop):
    source = function_source(shape.format(p=pop))
    original, func, rounds, first_form = followed(source, tmp_path)
    assert rounds >= 1 and first_form is not None
    # One declaration for each conditional beside a call or None.
    expected = shape.count("fresh(q) if") + shape.count("else fresh(q)") + shape.count("else None")
    assert declarations(first_form[1]) == [f"r{k or ''}: Obj | None = None" for k in range(expected)], first_form[1]
    assert_same_outcomes(original, func, INPUTS)


def assert_words_keep_the_meaning(original, pop, inputs):
    """The note on `original`, in words: each value with an effect or that
    may change read once, into a variable that the steps name, the list
    before the index; followed as written, it does what the pop does. Returns
    the parts of the note's sentences."""
    note = the_note(original)
    assert not FORM.search(note), note
    parts = read_in_words(note)
    _, kept, example, steps, advice = parts
    list_, index = pop.split(".pop(")[0], pop.split(".pop(", 1)[1][:-1]
    written = note.replace(example["index"], "", 1).replace(f"as in {example['named']}.pop()", "", 1)
    for part in (list_, index):
        if re.fullmatch(r"\w+(\.\w+)*|-?\d+", part):
            continue
        assert written.count(part) == 1, (part, note)
    if kept:
        assert kept["code"].endswith(f" = {list_}") and example["named"] == advice["advised"] != list_, note
    assert_same_outcomes(original, followed_in_words(original, note), inputs)
    return parts


@pytest.mark.parametrize(("shape", "pop"), list(itertools.product(LIST_SHAPES, LIST_POPS)))
def test_a_pop_of_a_list_gets_a_form_that_compiles_and_keeps_the_meaning(tmp_path, shape, pop):
    source = function_source(shape.format(p=pop))
    original, func, rounds, first_form = followed(source, tmp_path)
    assert rounds >= 1 and first_form is not None
    # One declaration for each conditional beside more than a name.
    expected = len(re.findall(r"if [ab] > 0 else (?!o\))", shape))
    assert declarations(first_form[1]) == [f"r{k or ''}: list[int] = []" for k in range(expected)], first_form[1]
    assert_same_outcomes(original, func, INPUTS)


# Where no name of the module reaches the class of the item (the name it is
# imported under is deleted once the model is made), the note is in words and
# says why.
@pytest.mark.parametrize("pop", ["q.objs.pop(0)", "q.objs.pop(-2)", "q.objs.pop(a)", "q.objs.pop(bump(q))"])
def test_a_pop_of_an_object_of_a_class_no_name_reaches_gets_words_that_say_why(tmp_path, pop):
    source = function_source(f"return ({pop} if a > 0 else q.objs[-1]).n", after="\n\ndel Obj\n")
    original = load(source, tmp_path).f
    example = assert_words_keep_the_meaning(original, pop, INPUTS)[2]
    assert (example["whose"], example["unnamed"]) == ("its class", "Obj"), example.string


# So with a list of such objects: the class is that of the objects it holds.
@pytest.mark.parametrize("pop", ["g.rows.pop(0)", "g.rows.pop(-2)", "g.rows.pop(a)", "g.rows.pop(bump(q))"])
def test_a_pop_of_a_list_of_objects_of_a_class_no_name_reaches_gets_words_that_say_why(tmp_path, pop):
    source = function_source(f"return len({pop} if a > 0 else g.rows[-1])", "g: Racks, a: int, q: Q",
                             after="\n\ndel Obj\n").replace("import Box, Obj, Q\n", "import Box, Obj, Q, Racks\n", 1)
    original = load(source, tmp_path).f
    inputs = [Arguments((Racks([[Obj(n) for n in _ints(range(5), 3)] for _ in range(_draw.randint(0, 3))]),
                         _draw.randint(-3, 3), Q([], [], [], []))) for _ in range(80)]
    example = assert_words_keep_the_meaning(original, pop, inputs)[2]
    assert (example["whose"], example["unnamed"]) == ("the class of the objects it holds", "Obj"), example.string


# ---- the class of an object as the model names it ----------------------------------

PACKAGE_MODEL = """{imports}


def pick(a: int, c: bool) -> int:
    if c:
        return a
    return a + 10


def last(objs: list[{cls}]) -> {cls}:
    return objs[-1]


def f(objs: list[{cls}], a: int) -> {returns}:
{statement}
"""
# The statements, with the type f returns ({cls}: the class as the model's
# annotations write it); {p} is the pop.
PACKAGE_STATEMENTS = [
    ("return {p} if a > 0 else None", "{cls} | None"),
    ("x = {p} if a > 0 else last(objs)\nreturn x.n + len(objs)", "int"),
    ("return pick(len(objs), ({p} if a > 1 else last(objs)).n > 1)", "int"),
]


def package_model(imports, cls, statement, returns, pop):
    return PACKAGE_MODEL.format(imports=imports, cls=cls, returns=returns.format(cls=cls),
                                statement=textwrap.indent(statement.format(p=pop), "    "))


def package_inputs(made):
    return [Arguments(([made(n) for n in objs], a)) for objs in [[], [4], [2, 7], [5, 0, 3]] for a in range(-1, 4)]


def assert_declared(source, tmp_path, declared, inputs):
    """The first note on `source` declares the variable as `declared`, and
    the forms, followed, compile and keep the meaning on `inputs`."""
    original, func, _, (_, form, _) = followed(source, tmp_path)
    assert declarations(form)[:1] == [declared], form
    assert_same_outcomes(original, func, inputs)
    return form


# How the model reaches the class (its imports), how its annotations write it,
# how the form declares the variable, and the class.
@pytest.mark.parametrize(("imports", "cls", "declared", "made"), [
    ("from bi_pop_package.parts import Item", "Item", "r: Item | None = None", parts.Item),
    ("from bi_pop_package.parts import Item as Thing", "Thing", "r: Thing | None = None", parts.Item),
    ("from bi_pop_package import parts", "parts.Item", "r: parts.Item | None = None", parts.Item),
    ("import bi_pop_package.parts as pm", "pm.Item", "r: pm.Item | None = None", parts.Item),
    ("import bi_pop_package.parts", "bi_pop_package.parts.Item", "r: bi_pop_package.parts.Item | None = None",
     parts.Item),
    ("from bi_pop_package.parts import Shelf", "Shelf.Slot", "r: Shelf.Slot | None = None", parts.Shelf.Slot),
    ("from bi_pop_package.parts import Shelf as Rack", "Rack.Slot", "r: Rack.Slot | None = None", parts.Shelf.Slot),
    # The class's own name before another name bound to it, and a name before
    # a path through a module.
    ("from bi_pop_package.parts import Item as Thing, Item", "Thing", "r: Item | None = None", parts.Item),
    ("import bi_pop_package.parts as pm\nfrom bi_pop_package.parts import Item as Thing", "pm.Item",
     "r: Thing | None = None", parts.Item),
    # A class named as a variable of the form would be: the variable takes another name.
    ("from bi_pop_package.parts import Item as r", "r", "r1: r | None = None", parts.Item),
    ("from bi_pop_package.parts import Item as item", "item", "r: item | None = None", parts.Item),
], ids=["name", "other-name", "module", "module-other-name", "package", "nested", "nested-other-name", "own-name-first",
        "fewest-parts-first", "named-r", "named-item"])
@pytest.mark.parametrize(("statement", "returns"), PACKAGE_STATEMENTS, ids=["none", "assigned", "argument"])
def test_a_variable_for_an_object_is_declared_with_its_class_as_the_model_names_it(tmp_path, imports, cls, declared,
                                                                                  made, statement, returns):
    form = assert_declared(package_model(imports, cls, statement, returns, "objs.pop(a - 1)"), tmp_path, declared,
                           package_inputs(made))
    if cls == "item":
        assert "    item1 = objs[i]" in form, form


# A name that the function binds, or that the form has given to a variable
# before it writes the class (`v`, the first argument, read first), names no
# class there, nor does a name that is no name in code, or a path whose
# parts name other objects (a class of the model's own named as the one the
# class is nested in): the form writes another.
@pytest.mark.parametrize(("imports", "statement", "declared"), [
    ("import bi_pop_package.parts as pm\nfrom bi_pop_package.parts import Item",
     "Item = 3\nx = objs.pop(0) if a > Item else last(objs)\nreturn x.n", "r: pm.Item | None = None"),
    ("import bi_pop_package.parts as pm\nfrom bi_pop_package.parts import Item as v",
     "return pick(len(objs), (objs.pop(0) if a > 1 else last(objs)).n > 1)", "r: pm.Item | None = None"),
    ("import bi_pop_package.parts as pm\nglobals()['lambda'] = pm.Item\nglobals()['two words'] = pm.Item",
     "x = objs.pop(0) if a > 0 else last(objs)\nreturn x.n", "r: pm.Item | None = None"),
    ("import bi_pop_package.parts as pm\n\n\nclass Item:\n    pass",
     "x = objs.pop(0) if a > 0 else last(objs)\nreturn x.n", "r: pm.Item | None = None"),
], ids=["bound-by-the-function", "given-to-a-variable", "keyword-and-no-identifier", "other-class"])
def test_a_name_the_function_or_the_form_takes_is_passed_over(tmp_path, imports, statement, declared):
    source = PACKAGE_MODEL.format(imports=imports, cls="pm.Item", returns="int",
                                  statement=textwrap.indent(statement, "    "))
    assert_declared(source, tmp_path, declared, package_inputs(parts.Item))


# A list of objects is declared with the class of its objects as the model
# names it, as deep as the list's own levels go.
@pytest.mark.parametrize(("imports", "cls", "declared", "made"), [
    ("from bi_pop_package.parts import Item as Thing", "list[Thing]", "r: list[Thing] = []", parts.Item),
    ("import bi_pop_package.parts as pm", "list[pm.Item]", "r: list[pm.Item] = []", parts.Item),
    ("from bi_pop_package.parts import Shelf", "list[list[Shelf.Slot]]", "r: list[list[Shelf.Slot]] = []",
     lambda n: [[parts.Shelf.Slot(n)]]),
    ("from bi_pop_package.parts import Item\n\n\ndef pm():\n    pass", "list[Item | None]",
     "r: list[Item | None] = []", lambda n: None if n == 0 else parts.Item(n)),
], ids=["other-name", "module-other-name", "nested-in-lists", "or-none"])
def test_a_variable_for_a_list_of_objects_is_declared_with_their_class_as_the_model_names_it(tmp_path, imports, cls,
                                                                                            declared, made):
    source = package_model(imports, cls, "x = {p} if a > 0 else last(objs)\nreturn len(x) + len(objs)", "int",
                           "objs.pop(a - 1)")
    inputs = [Arguments(([[made(n) for n in row] for row in rows], a))
              for rows in [[], [[4]], [[2, 0], []], [[5, 0, 3], [1], [0]]] for a in range(-1, 4)]
    assert_declared(source, tmp_path, declared, inputs)


def test_a_path_through_a_class_whose_parts_name_other_objects_is_passed_over(tmp_path):
    # The model's own Shelf holds no Slot: the path through the module is written.
    source = package_model("from bi_pop_package import parts\n\n\nclass Shelf:\n    pass", "parts.Shelf.Slot",
                           PACKAGE_STATEMENTS[1][0], "int", "objs.pop(0)")
    assert_declared(source, tmp_path, "r: parts.Shelf.Slot | None = None", package_inputs(parts.Shelf.Slot))


# A name a function reads from the one it is defined in hides the module's
# name and the built-in alike. The front end refuses such a read in its own
# right, after the pop: the form is pasted in and run in Python.
CLOSURE = """import bi_pop_package.parts as pm
from bi_pop_package.parts import Item


def last(objs: list[pm.Item]) -> pm.Item:
    return objs[-1]


def make():
    Item = 1
    range = 2

    def f(objs: list[pm.Item], a: int) -> int:
        x = objs.pop(a) if a > 0 else last(objs)
        return x.n + Item + range

    return f


f = make()
"""


def test_a_name_of_the_enclosing_function_hides_the_module_s_name_and_the_built_in(tmp_path):
    original = load(CLOSURE, tmp_path).f
    with pytest.raises(ValueError) as info:
        Program().compile(original)
    line = int(re.search(r", line (\d+): ", str(info.value)).group(1)) + original.__code__.co_firstlineno - 1
    form, one_line = form_of(the_note(original))
    assert declarations(form) == ["r: pm.Item | None = None"], form
    assert not re.search(r"\b(range|len)\(", "\n".join(form)), form
    written = load(pasted(CLOSURE, line, form, one_line), tmp_path).f
    assert_same_outcomes(original, written, package_inputs(parts.Item))


# ---- functions whose names hide range or len --------------------------------------

# How the function hides the built-ins: its own variable or parameter, or a
# name of its module, a number or a function of its own (which counts
# otherwise). A form whose steps called them would be refused or count wrong.
HIDDEN = [
    ("range = a + 1\n", PARAMS, ""),
    ("len = b * 2\n", PARAMS, ""),
    ("", PARAMS.replace("b: int", "len: int"), ""),
    ("", PARAMS, "\n\nrange = 3\n"),
    ("", PARAMS, "\n\ndef len(items: list[int]) -> int:\n    return 1\n"),
]
HIDDEN_SHAPES = [
    ("return {p} + 1", INT_POPS[:3] + INT_POPS[4:]),
    ("return ({p} if a > 0 else fresh(q)).n", ["q.objs.pop(0)", "q.objs.pop(-2)", "q.objs.pop(a)"]),
    ("return ({p} if a > 0 else fresh_row(q))[0]", ["q.rows.pop(0)", "q.rows.pop(-2)", "q.rows.pop(a)"]),
]


@pytest.mark.parametrize(("prefix", "params", "after"), HIDDEN,
                         ids=["variable-range", "variable-len", "parameter-len", "module-range", "module-len"])
@pytest.mark.parametrize(("shape", "pop"), [(shape, pop) for shape, pops in HIDDEN_SHAPES for pop in pops])
def test_steps_in_a_function_whose_names_hide_range_or_len_count_instead(tmp_path, prefix, params, after, shape,
                                                                           pop):
    source = function_source(prefix + shape.format(p=pop), params, after)
    original, func, _, (_, form, _) = followed(source, tmp_path)
    assert not re.search(r"\b(range|len)\(", "\n".join(form)), form
    assert_same_outcomes(original, func, INPUTS)


# A list's truth in a test is its length compared with 0, and where the
# function's names hide len, a count of its items by the loop the steps count
# with: no form calls len there. In a chain, the chain's own note keeps it so
# too, where it moves xs.pop() out of the test.
TRUTH_SHAPES = [
    "if xs and {p} > 1:\n    return 1\nreturn 0",
    "if not xs or {p} > 1:\n    return 1\nreturn 0",
    "n = 0\nwhile n < 4 and ys and {p} > -2:\n    n += 1\nreturn n",
    "if a > 0 and ys and {p} > 1:\n    return 1\nreturn 0",
    "return a if xs and {p} > 1 else a - 1",
    # the second list is counted only where the first holds items
    "if q.rows and q.rows[0] and {p} > 1:\n    return 1\nreturn 0",
]
LEN_HIDDEN = [entry for entry in HIDDEN if "len" in entry[0] + entry[1] + entry[2]]


@pytest.mark.parametrize(("prefix", "params", "after"), LEN_HIDDEN, ids=["variable-len", "parameter-len", "module-len"])
@pytest.mark.parametrize(("shape", "pop"), list(itertools.product(TRUTH_SHAPES, ["xs.pop(0)", "xs.pop(a)",
                                                                                  "q.items.pop(grow(q))"])))
def test_a_list_s_truth_in_a_function_whose_names_hide_len_is_counted(tmp_path, prefix, params, after, shape, pop):
    source = function_source(prefix + shape.format(p=pop), params, after)
    original, func, _, (_, form, _) = followed(source, tmp_path)
    assert not re.search(r"\blen\(", "\n".join(form)) and any("count" in line for line in form), form
    assert_same_outcomes(original, func, INPUTS)


# Calls whose values a test takes as truth values, by the type their
# declarations give them: a function of the model's returning a Bool, an
# integer, a float, an object, an object or None, a list; a method of a
# model's class, of a list and of a generator; built-ins whose types their
# arguments decide. Each logs where the model's helpers do, so a call made too
# often or too seldom shows.
CALL_OPERANDS = ["ready(q, a)", "bump(q)", "pick(a, b > 0)", "ratio(q, a)", "fresh(q)", "found(q, a)",
                 "kept(q, b)", "made(q)", "q.busy()", "len(ys)", "abs(a)", "abs(ratio(q, a))", "min(a, b)", "max(len(xs), b)",
                 "sum(ys)", "int(ratio(q, b))", "ys.pop()", "g.random()", "g.uniform(-1.0, 1.0)"]
# Where a chain that moves xs.pop() out of the test follows the call, or
# goes before it where the function has compiled the call before ({c}).
CALL_CHAIN_SHAPES = [
    "n = 0\nwhile n < 4 and {c} and 0 < xs.pop() < 3:\n    n += 1\nreturn n",
    "if {c} and -1 < xs.pop() < 3:\n    return 1\nreturn 0",
    "if not {c} or 0 <= xs.pop() < 2:\n    return 1\nreturn 0",
    "if a > 0 and {c} and -1 < a < xs.pop() < 4:\n    return 1\nreturn 0",
    "return a if {c} and 0 < xs.pop() < 3 else b",
    "m = 1 if {c} else 2\nif 0 < xs.pop() < 3 and {c}:\n    return m\nreturn 0",
]


@pytest.mark.parametrize(("shape", "call"), list(itertools.product(CALL_CHAIN_SHAPES, CALL_OPERANDS)))
def test_a_chain_beside_a_call_keeps_the_call_s_truth_value_by_its_declared_type(tmp_path, shape, call):
    # A generator's methods, on one made from the inputs.
    made = "g = np.random.default_rng(b * b)\n" if call.startswith("g.") else ""
    original, func, rounds, (_, form, _) = followed(function_source(made + shape.format(c=call)), tmp_path)
    assert rounds == 1
    assert_outcomes_kept_as_truth_values(form)
    assert_same_outcomes(original, func, INPUTS)


@pytest.mark.parametrize("statement", [
    "n = 0\nwhile xs and 0 < xs.pop() < 3:\n    n += 1\nreturn n",
    "n = 0\nwhile not ys or 0 < ys.pop() < 3:\n    n += 1\n    if n > 3:\n        break\nreturn n",
    "if a > 0 and xs and 0 <= xs.pop() < 2:\n    return 1\nreturn 0",
    "if xs and -1 < a < xs.pop() < 4:\n    return 1\nreturn 0",
    "if q.rows and 0 < len(q.rows.pop()) <= 2:\n    return 1\nreturn 0",
    "len = b\nn = 0\nwhile xs and 0 < xs.pop() < 3:\n    n += 1\nreturn n + len",
])
def test_a_chain_that_takes_an_item_after_a_list_s_truth_keeps_it_as_a_truth_value(tmp_path, statement):
    original, func, rounds, (_, form, _) = followed(function_source(statement), tmp_path)
    assert rounds == 1
    assert_outcomes_kept_as_truth_values(form)
    assert_same_outcomes(original, func, INPUTS)


# Lists of enum members are declared as lists of numbers and objects are, the
# class named as the function's module names it; where no name reaches it,
# the note is in words and says why.
ENUM_MODEL = """{imports}


def made_row(a: int) -> list[{cls}]:
    if a > 1:
        return [{cls}.LIGHT, {cls}.DARK]
    return [{cls}.DARK]


def f(rows: list[list[{cls}]], a: int, b: int) -> int:
{statement}
{after}"""
ENUM_SHAPES = [
    "return len({p} if a > 0 else made_row(b))",
    "x = {p} if a > 0 else []\nreturn len(x) + len(rows)",
    "return ({p} if a > 0 else made_row(b))[0].value",
    "return len(made_row(a) if b > 0 else {p})",
    "n = 0\nwhile len(rows) > 0 and len({p}) > 1:\n    n += 1\nreturn n",
]
ENUM_INPUTS = [Arguments(([[_draw.choice(list(parts.Shade)) for _ in range(_draw.randint(0, 3))]
                           for _ in range(_draw.randint(0, 3))], _draw.randint(-3, 3), _draw.randint(-2, 2)))
               for _ in range(120)]


@pytest.mark.parametrize(("imports", "cls", "declared"), [
    ("from bi_pop_package.parts import Shade", "Shade", "Shade"),
    ("from bi_pop_package.parts import Shade as Tone", "Tone", "Tone"),
    ("import bi_pop_package.parts as pm", "pm.Shade", "pm.Shade"),
], ids=["name", "other-name", "module"])
@pytest.mark.parametrize(("shape", "pop"), list(itertools.product(
    ENUM_SHAPES, ["rows.pop(0)", "rows.pop(-2)", "rows.pop(a)", "rows.pop(b - a)"])))
def test_a_pop_of_a_list_of_enum_members_gets_a_form_that_compiles_and_keeps_the_meaning(tmp_path, imports, cls,
                                                                                       declared, shape, pop):
    source = ENUM_MODEL.format(imports=imports, cls=cls, statement=textwrap.indent(shape.format(p=pop), "    "),
                               after="")
    original, func, rounds, (_, form, _) = followed(source, tmp_path)
    expected = len(re.findall(r" if [ab] > 0 else (?!\[\])", shape)) + len(re.findall(r"else \[\]", shape))
    assert declarations(form) == [f"r{k or ''}: list[{declared}] = []" for k in range(expected)], form
    assert_same_outcomes(original, func, ENUM_INPUTS)


@pytest.mark.parametrize("pop", ["p.rows.pop(0)", "p.rows.pop(a)"])
def test_a_pop_of_a_list_of_enum_members_no_name_reaches_gets_words_that_say_why(tmp_path, pop):
    source = (f"from bi_pop_package.parts import Palette, Shade\n\n\ndef f(p: Palette, a: int) -> int:\n"
              f"    return len({pop} if a > 0 else p.rows[-1])\n\n\ndel Shade\n")
    inputs = [Arguments((parts.Palette(rows), a)) for rows, a, _ in ENUM_INPUTS]
    example = assert_words_keep_the_meaning(load(source, tmp_path).f, pop, inputs)[2]
    assert (example["whose"], example["unnamed"]) == ("the class of the objects it holds", "Shade"), example.string


# ---- the name of a list's type ------------------------------------------------------
#
# A list is declared with its type as the function's annotations write it:
# typing.List under the name the module binds it to, or where the module binds
# `list` to something else; where no name reaches typing.List then, the note
# is in words.
LIST_MODEL = """{imports}


def made_row(a: int) -> {lst}[int]:
    return [a, 1]


def f(rows: {rows}, a: int, b: int) -> int:
{bound}    x = rows.pop(a) if a > 0 else made_row(b)
    return len(x) + len(rows)
{after}"""
LIST_INPUTS = [Arguments(([_ints(range(4), 3) for _ in range(_draw.randint(0, 3))], _draw.randint(-3, 3),
                          _draw.randint(-2, 2))) for _ in range(80)]


# The module's imports, how f annotates its list and how made_row writes a
# list, what binds `list` (in f, or in the module after f), and the declaration.
@pytest.mark.parametrize(("imports", "rows", "lst", "bound", "after", "declared"), [
    ("from typing import List", "List[List[int]]", "List", "", "", "r: List[int] = []"),
    ("from typing import List as L", "L[L[int]]", "L", "", "", "r: L[int] = []"),
    ("import typing", "typing.List[typing.List[int]]", "typing.List", "", "", "r: typing.List[int] = []"),
    ("import typing as t", "t.List[t.List[int]]", "t.List", "", "", "r: t.List[int] = []"),
    ("from typing import List", "list[List[int]]", "list", "", "", "r: List[int] = []"),
    ("from typing import List", "List[List[int]]", "List", "", "\nlist = 3\n", "r: List[int] = []"),
    ("from typing import List", "list[list[int]]", "list", "", "\nlist = 3\n", "r: List[int] = []"),
    ("import typing", "list[list[int]]", "list", "    list = b\n", "", "r: typing.List[int] = []"),
    ("", "list[list[int]]", "list", "", "", "r: list[int] = []"),
], ids=["typing-name", "typing-other-name", "typing-module", "typing-module-other-name", "typing-inside",
        "list-bound", "list-bound-annotations-list", "list-a-variable", "list"])
def test_a_list_is_declared_with_its_type_as_the_function_names_it(tmp_path, imports, rows, lst, bound, after,
                                                                 declared):
    source = LIST_MODEL.format(imports=imports, rows=rows, lst=lst, bound=bound, after=after)
    original, func, _, (_, form, _) = followed(source, tmp_path)
    assert [line.strip() for line in form if line.strip().startswith("r: ")] == [declared], form
    assert_same_outcomes(original, func, LIST_INPUTS)


# Where the function binds `list` and no name of its module reaches
# typing.List, no declaration of the list compiles: the note is in words.
def test_a_list_no_name_of_whose_type_compiles_gets_words(tmp_path):
    source = LIST_MODEL.format(imports="", rows="list[list[int]]", lst="list", bound="    list = b\n", after="")
    assert_words_keep_the_meaning(load(source, tmp_path).f, "rows.pop(a)", LIST_INPUTS)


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


# ---- the value of `and` and `or` kept ----------------------------------------------
#
# Where the value of an `and` or `or` that holds the pop is kept (assigned,
# returned, passed), the form keeps the operands as they are in a variable of
# its own where one variable holds them all: operands of one kind, or numbers,
# the variable then declared with the type the compiler gives the operation.
KEPT_SHAPES = [
    ("flag = a > 0 and {p} > 1\nreturn pick(b, flag)", None),
    ("return pick(b, a > 0 or {p} > 1)", None),
    ("v = a or {p}\nreturn v", None),
    ("v = b and {p}\nreturn v", None),
    ("w = b / 2\nv = w or {p}\nreturn int(v * 4)", "ok: float = w"),
    ("v = a > 1 or {p}\nreturn v + 1", "ok: int = a > 1"),
    ("o = q.objs[0] if q.objs else None\nx = o or {p}\nreturn held(x)", None),
]


@pytest.mark.parametrize(("shape", "declared"), KEPT_SHAPES)
@pytest.mark.parametrize("pop", INT_POPS[:5])
def test_a_kept_value_of_operands_one_variable_holds_gets_a_form(tmp_path, shape, declared, pop):
    if "q.objs" in shape:
        pop = pop.replace("xs.", "q.objs.")
        if pop.startswith("q.objs.pop(b - a)"):
            pop = "q.objs.pop(a)"
    source = function_source(shape.format(p=pop))
    original, func, rounds, (_, form, _) = followed(source, tmp_path)
    assert rounds >= 1
    assert [line for line in form if line.startswith("ok: ")] == ([declared] if declared else []), form
    assert_same_outcomes(original, func, INPUTS)


# Where the operands are of kinds no variable holds together (a list and a
# Bool, an object and a Bool), which the front end refuses to mix even
# without the pop, the note is in words and says why, and how to keep the
# operation's truth alone: that operation, written in its place, gets a form
# that compiles, and keeps the truth of the original's value.
@pytest.mark.parametrize(("statement", "returns", "operation", "kinds", "truth"), [
    ("flag = xs and {p} > 3\nreturn pick(a, flag)", "int", "xs and {p} > 3", "list[Int] or Bool",
     "len(xs) > 0 and {p} > 3"),
    ("return xs and {p} > b", "bool", "xs and {p} > b", "list[Int] or Bool", "len(xs) > 0 and {p} > b"),
    ("return pick(a, ys and {p})", "int", "ys and {p}", "list[Int] or Int", "len(ys) > 0 and {p} != 0"),
    ("flag = xs or {p} > 1\nreturn pick(a, flag)", "int", "xs or {p} > 1", "list[Int] or Bool",
     "len(xs) > 0 or {p} > 1"),
    ("o = Box(b)\nflag = o and {p} > 1\nreturn pick(a, flag)", "int", "o and {p} > 1", "Object(Box) or Bool",
     "bool(o) and {p} > 1"),
    ("flag = a > 0 and ys and {p} > 1\nreturn pick(a, flag)", "int", "a > 0 and ys and {p} > 1",
     "Bool or list[Int]", "a > 0 and len(ys) > 0 and {p} > 1"),
    ("o = Box(b)\nflag = o or {p}\nreturn pick(a, flag)", "int", "o or {p}", "Object(Box) or Object(Obj)",
     "bool(o) or bool({p})"),
], ids=["assigned", "returned", "argument", "or", "object", "three", "classes"])
@pytest.mark.parametrize("pop", ["xs.pop(0)", "xs.pop(a)", "q.items.pop(grow(q))"])
def test_a_kept_value_no_variable_holds_gets_words_that_say_why_and_keep_the_truth(tmp_path, statement, returns,
                                                                                  operation, kinds, truth, pop):
    if "Obj)" in kinds:
        pop = pop.replace("xs.", "q.objs.").replace("q.items.", "q.objs.")
    signature = SIGNATURE.format(params=PARAMS)
    source = function_source(statement.format(p=pop)).replace(signature, signature.replace("-> int", f"-> {returns}"))
    original = load(source, tmp_path).f
    note = the_note(original)
    assert not FORM.search(note), note
    example = read_in_words(note)[2]
    assert note.count(VALUE_MIXED.format(operation.format(p=pop), kinds, "both")
                      + VALUE_TRUTH.format(truth.format(p=pop))) == 1, note
    assert example["operation"] == operation.format(p=pop), note
    assert_same_outcomes(original, followed_in_words(original, note), INPUTS)
    # The truth alone, written in the operation's place: the note on it has a
    # form, which, followed, does what bool() of the original's value does.
    advised = source.replace(operation.format(p=pop), truth.format(p=pop), 1)
    _, func, rounds, _ = followed(advised, tmp_path)
    assert rounds >= 1
    as_truth = load(source.replace(operation.format(p=pop), f"bool({operation.format(p=pop)})", 1), tmp_path).f
    assert_same_outcomes(as_truth, func, INPUTS)


# A class that defines __len__ has the truth of its length, which the front
# end refuses to take in a test: where it stands after the pop, the form
# passes it to bool() as Python's truth does, and the pasted form is refused
# for that object alone, as the original without the pop is (for mixing it
# with a Bool, or for its truth), never for a variable the form made.
@pytest.mark.parametrize("statement", [
    "s = Sized(b)\nif {p} > 1 and s:\n    return 1\nreturn 0",
    "s = Sized(b)\nif {p} > 1 and not s:\n    return 1\nreturn 0",
])
@pytest.mark.parametrize("pop", ["xs.pop(0)", "xs.pop(a)"])
def test_an_object_whose_class_defines_len_keeps_python_s_truth(tmp_path, statement, pop):
    source = function_source(statement.format(p=pop)).replace("import Box, Obj, Q", "import Box, Obj, Q, Sized")
    original = load(source, tmp_path).f
    line = int(re.search(r", line (\d+): ", str(pytest.raises(ValueError, Program().compile, original).value))
               .group(1)) + original.__code__.co_firstlineno - 1
    form, one_line = form_of(the_note(original))
    written = load(pasted(source, line, form, one_line), tmp_path).f
    assert_same_outcomes(original, written, INPUTS)
    without_pop = load(source.replace(pop, "a"), tmp_path).f
    for func in (written, without_pop):
        with pytest.raises(ValueError, match=r"line \d+: [^\n]*\bObject\(Sized\)") as info:
            Program().compile(func)
        assert "'ok'" not in str(info.value), info.value


# Where the function's names hide `bool`, no truth value of an object can be
# written: the note is in words, which keep the meaning. `not o` calls no
# built-in and keeps its form.
@pytest.mark.parametrize(("statement", "in_words"), [
    ("o = Box(bool)\nif o and {p} > 1:\n    return 1\nreturn 0", True),
    ("o = Box(bool)\nreturn {p} if o else a", True),
    ("o = Box(bool)\nif not o or {p} > 1:\n    return 1\nreturn 0", False),
])
@pytest.mark.parametrize("pop", ["xs.pop(0)", "xs.pop(a)", "q.items.pop(grow(q))"])
def test_an_object_s_truth_where_the_function_s_names_hide_bool(tmp_path, statement, in_words, pop):
    source = function_source(statement.format(p=pop), PARAMS.replace("b: int", "bool: int"))
    inputs = INPUTS[:120]
    if in_words:
        assert_words_keep_the_meaning(load(source, tmp_path).f, pop, inputs)
    else:
        original, func, _, (_, form, _) = followed(source, tmp_path)
        assert "    ok = not o" in [f"    {line.strip()}" for line in form], form
        assert_same_outcomes(original, func, inputs)
