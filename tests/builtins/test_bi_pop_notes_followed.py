"""The note on list.pop() with an index, for a list that runs code to be read
(a call's value, a method's, an item read through the class's own
__getitem__), followed word for word by machine: the code its text describes
is built from the text alone and run in CPython beside the original, on inputs
where each read of the list is counted and some give a new list each time."""

import ast
import inspect
import itertools
import re
import textwrap

import pytest

import bi_models_pop as m
from written_out import outcome

# What a note says, sentence by sentence. The reading of the list into a
# variable is matched where the note has it, so that a note without it is
# followed as written too.
READ = (r"(?:Read the list into a variable once, as (?:in|the code below does with) (?P<variable>\w+) = "
        r"(?P<read>.+?)(?:, where the pop would read it)?: )?")
FIRST = re.compile(READ + r"list\.pop\(\) takes the last item, as in (?P<named>.+?)\.pop\(\)\. ")
STEPS = re.compile(r"To take the item at index (?P<index>.+?), read it(?: from (?P<source>.+?))? into a variable, "
                   r"copy (?P<copied>.+?), clear (?P<cleared>.+?) and append the items of the copy but that one, in "
                   r"the order Python evaluates the code around the pop, and where that code runs exactly when the "
                   r"pop would\. ")
FORM = re.compile(r"To take the item at index (?P<index>.+?), read it and rebuild (?P<rebuilt>.+?) without it: in "
                  r"place of the statement, write\n(?P<form>(?:    .*\n)+)")
ADVICE = re.compile(r"To take items from the front one by one, keep the list in reverse order and take each from "
                    r"the end with (?P<advised>.+?)\.pop\(\)\.")


def the_list_as_named(words, named):
    """What a part of the note's steps names: the list its first example
    names, where it says "the list" or "it"."""
    return named if words in (None, "the list", "it") else words


def taken_in_place(first, steps):
    """The steps in words, as one expression that runs each where and when
    the pop would, in their order: the list read into its variable where the
    note says so, the item read, the list copied, cleared and filled again
    with the items of the copy but that one."""
    named = first["named"]
    index = steps["index"]
    source, copied, cleared = (the_list_as_named(steps[part], named) for part in ("source", "copied", "cleared"))
    parts = [f"({first['variable']} := {first['read']})"] if first["variable"] else []
    parts += [f"(item := {source}[{index}])", f"(rest := {copied}.copy())", f"{cleared}.clear()",
              f"[{cleared}.append(rest[k]) for k in range(len(rest)) if k != ({index}) % len(rest)]", "item"]
    return ast.parse(f"({', '.join(parts)})[-1]", mode="eval").body


def is_pop_with_index(node):
    return (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr == "pop"
            and len(node.args) == 1)


class InPlaceOfThePop(ast.NodeTransformer):
    def __init__(self, expression):
        self.expression = expression

    def visit_Call(self, node):
        return self.expression if is_pop_with_index(node) else self.generic_visit(node)


def followed(func, note):
    """The function `note` makes of `func`, followed word for word: the code
    the note writes in place of the statement that holds the pop, or, where
    the note says in words what to do, those steps where the pop stands; and
    what the note's sentences name."""
    tree = ast.parse(textwrap.dedent(inspect.getsource(func)))
    [function] = tree.body
    first = FIRST.match(note)
    assert first, note
    rest_of_note = note[first.end():]
    steps = STEPS.match(rest_of_note) or FORM.match(rest_of_note)
    assert steps, note
    advice = ADVICE.fullmatch(rest_of_note[steps.end():])
    assert advice, note
    if "form" in steps.groupdict():
        [at] = [k for k, stmt in enumerate(function.body) if any(map(is_pop_with_index, ast.walk(stmt)))]
        function.body[at:at + 1] = ast.parse(textwrap.dedent(steps["form"])).body
    else:
        function.body = [InPlaceOfThePop(taken_in_place(first, steps)).visit(stmt) for stmt in function.body]
    namespace = dict(func.__globals__)
    exec(compile(ast.fix_missing_locations(tree), f"<{func.__name__} followed>", "exec"), namespace)
    return namespace[func.__name__], first, steps, advice


STOCKS = [(reads, hits, list(items), [list(items), [7, *items]])
          for n in range(4) for items in itertools.product([1, 5], repeat=n) for reads in (0, 3) for hits in (0, 2)]


@pytest.mark.parametrize(("func", "the_list", "variable"), [
    # The call's value: the same list each call, and a new one each call.
    (m.front_of_taken, "take(s)", "items"), (m.pop_of_made, "made(s)", "items"),
    # A call in a branch of a conditional expression: the note is in words.
    (m.front_of_taken_or_hits, "take(s)", "items"), (m.pop_of_made_or_hits, "made(s)", "items"),
    # A method's value, and a method called on a call's value.
    (m.pop_of_fresh, "s.fresh()", "items"), (m.pop_of_fresh_or_hits, "s.fresh()", "items"),
    (m.pop_of_taken_copy, "take(s).copy()", "items"),
    # An item read through the class's own __getitem__.
    (m.pop_of_row, "s[0]", "items"), (m.pop_of_row_or_hits, "s[a % 2]", "items"),
    # A parameter called `items` leaves the variable another name.
    (m.pop_of_made_at_items, "made(s)", "items1"),
], ids=["call", "fresh-call", "call-in-branch", "fresh-call-in-branch", "method", "method-in-branch",
        "method-on-call", "getitem", "getitem-in-branch", "items-taken"])
def test_a_note_on_a_list_that_runs_code_followed_word_for_word_does_what_the_pop_does(refused, func, the_list,
                                                                                         variable):
    [note] = refused(func).__notes__[:-1]
    written, first, steps, advice = followed(func, note)
    # The note begins with reading the list into a variable, once: its first
    # sentence writes the list there only, and every example names the variable.
    assert first.start() == 0 and (first["variable"], first["read"]) == (variable, the_list), note
    assert first.group().count(the_list) == 1, note
    assert first["named"] == advice["advised"] == variable, note
    if "form" in steps.groupdict():
        assert steps["rebuilt"] == variable, note
        assert f"{variable} = {the_list}" in (line.strip() for line in steps["form"].splitlines()), note
    else:
        assert steps["source"] == steps["copied"] == steps["cleared"] == variable, note
        assert note.count(the_list) == 1, note
    for stock, a, i in itertools.product(STOCKS, (-1, 0, 1, 2), range(-3, 3)):
        args = (m.Stock(*stock), a, i)
        assert outcome(func, args) == outcome(written, args), (args, note)
