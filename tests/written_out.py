"""What the notes that write a statement in place of one that holds a refused
chain or list.pop() with an index say, how a note's form is pasted in place of
the statement, as a user would, until the function compiles, and how a
function and its written-out form are run side by side in Python."""

import ast
import contextlib
import copy
import importlib.util
import inspect
import itertools
import pickle
import re
import signal
import sys
import time

from kestrix.program import Program

CHAINED = "A comparison compares two values: write the chain as single comparisons joined by 'and', as in '{}'."
# The note whose form is a block of statements, the lines of which follow it,
# where the operands the chain reads once hold calls ({} where they run
# something else: written_with).
WRITTEN_WITH = ("A comparison compares two values: write the chain as single comparisons joined by 'and', with each "
                "operand it shares that {} read once into a variable, in the order Python evaluates it: in place of "
                "the statement, write")
WRITTEN = WRITTEN_WITH.format("holds a call")
POPPED = ("list.pop() takes the last item, as in {0}.pop(). To take the item at index {1}, read it and rebuild the "
          "list without it: in place of the statement, write{2}\nTo take items from the front one by one, keep the "
          "list in reverse order and take each from the end with {3}.pop().")
# The note for a list that runs code to be read, which the form reads into the
# variable {1} once.
POPPED_KEPT = ("Read the list into a variable once, as the code below does with {1} = {0}: list.pop() takes the last "
               "item, as in {1}.pop(). To take the item at index {2}, read it and rebuild {1} without it: in place of "
               "the statement, write{3}\nTo take items from the front one by one, keep the list in reverse order and "
               "take each from the end with {1}.pop().")


# The note where no form can be written: the steps in words, to be done where
# the pop stands ({reads}: the values read once first, each "read the list
# into a variable once, as in items = q.parts; " or the same of the index).
STEPS_IN_WORDS = ("To take the item at index {index}, do this where the pop stands, and only when the pop would run, "
                  "in this order: {reads}read the item into a variable, as in item = {list_}[{i}]; copy the list, as "
                  "in rest = {list_}.copy(); clear it, as in {list_}.clear(); append the items of the copy but that "
                  "one, as in {list_}.append(rest[k]) for each k in range(len(rest)) where k != {skipped}; then write "
                  "item where the pop stood. ")
ADVICE = ("To take items from the front one by one, keep the list in reverse order and take each from the end with "
          "{}.pop().")


# The sentences a note in words may say before its steps: why it is in words
# where the item is an object of a class that no name reaches, and what to
# rename where the function's names hide the built-ins the steps call.
UNNAMED_CLASS = ("The statement is not written out: a variable declared before the 'if' to hold the item would name "
                 "{}, '{}', and no name of the function's module reaches that class. ")
# Why a note is in words where the pop stands in an `and` or `or` whose value
# is kept and whose operands are of kinds no variable holds together ({0} the
# operation, {1} the types, {2} "both" or "them all"), and how to keep its
# truth alone ({0} the operation with each operand a truth value).
VALUE_MIXED = "The statement is not written out: the value of '{}' is of type {}, and no variable holds {}. "
VALUE_TRUTH = "To keep its truth alone, write '{}' in its place. "
BUILTINS_BOUND = ("The steps call the built-ins range() and len(), but this function or its module binds {}: give {} "
                  "another name before following them. ")


def in_words(list_, index, skipped, *, list_read=None, index_read=None, read_into=None, before=""):
    """The note on list_.pop(index) in words, whose loop skips `skipped`:
    `list_read` and `index_read` are the (variable, value) pairs the steps
    read the list and the index into first, where they do, and the steps name
    those variables; where `read_into` is given, the note for a list that runs
    code to be read, which begins with reading it into that variable and names
    the variable after. `before` is what the note says before the steps
    (UNNAMED_CLASS, BUILTINS_BOUND)."""
    reads = "".join(f"read the {what} into a variable once, as in {read[0]} = {read[1]}; "
                    for what, read in (("list", list_read), ("index", index_read)) if read)
    steps = STEPS_IN_WORDS.format(index=index, reads=reads, list_=(list_read or [read_into or list_])[0],
                                  i=(index_read or [index])[0], skipped=skipped)
    if read_into is None:
        return f"list.pop() takes the last item, as in {list_}.pop(). {before}{steps}{ADVICE.format(list_)}"
    return (f"Read the list into a variable once, as in {read_into} = {list_}, where the pop would read it: "
            f"list.pop() takes the last item, as in {read_into}.pop(). {before}{steps}{ADVICE.format(read_into)}")


def block(*lines):
    """Lines of a form as a note shows them, each on a line of its own."""
    return "".join(f"\n    {line}" for line in lines)


def at_index(list_, index, *lines, read_into=None):
    """The note on list_.pop(index) whose form is `lines`; where `read_into`
    is given, the note for a list that runs code to be read, which begins with
    reading it into that variable and names the variable after."""
    if read_into is None:
        return POPPED.format(list_, index, block(*lines), list_)
    return POPPED_KEPT.format(list_, read_into, index, block(*lines))


def taken(list_, index, position, item="item", rest="rest", k="k", depth=0):
    """The steps of a form that take the item at `index` of `list_`, skipping
    `position` of the copy, indented `depth` levels."""
    pad = "    " * depth
    return [pad + line for line in (
        f"{item} = {list_}[{index}]", f"{rest} = {list_}.copy()", f"{list_}.clear()",
        f"for {k} in range(len({rest})):", f"    if {k} != {position}:", f"        {list_}.append({rest}[{k}])")]


def counted(list_, index, position, count=None, x="x", depth=0):
    """The steps of a form that take the item at `index` of `list_`, skipping
    `position`, where the function's names hide range or len: they count the
    positions as they walk the copy (each item named `x`), and where `count`
    is given, the number of its items into that variable first; indented
    `depth` levels."""
    pad = "    " * depth
    counting = [f"{count} = 0", f"for {x} in rest:", f"    {count} += 1"] if count else []
    return [pad + line for line in (
        f"item = {list_}[{index}]", f"rest = {list_}.copy()", f"{list_}.clear()", *counting, "k = 0",
        f"for {x} in rest:", f"    if k != {position}:", f"        {list_}.append({x})", "    k += 1")]


def outcome(func, args):
    """What a call does, run as Python: its result or the class of the
    exception it raises (the IndexError of a pop from an empty list or a read
    past the end), and its arguments after it."""
    args = copy.deepcopy(args)
    try:
        result = ("returned", func(*args))
    except Exception as exc:  # noqa: BLE001 - the class is compared
        result = ("raised", type(exc))
    return result, args


class Arguments(tuple):
    """The arguments of one call. `outcome` runs each call on a deep copy of
    them; this one is made by unpickling bytes kept for it, far faster than
    copying the objects one by one, and is a plain tuple."""

    def __new__(cls, values):
        arguments = super().__new__(cls, values)
        arguments.pickled = pickle.dumps(tuple(values))
        return arguments

    def __deepcopy__(self, memo):
        return pickle.loads(self.pickled)


# Parts of a statement that the front end refuses and no note of these two
# mends: the follow ends there, and the form so far is run in CPython.
KEPT_REFUSALS = ("Unsupported expression type: Starred",)
# How much CPU time the calls of a function and its form on all the inputs
# may take: they take some milliseconds, a form that loops runs on until this
# ends it. CPU time, not wall time: a busy machine gives the process less of
# each second, but the calls take no more CPU time there.
CPU_TIME_LIMIT = 10.0


def is_refused(node):
    """Whether the front end refuses `node` with one of the two notes."""
    if isinstance(node, ast.Compare):
        return len(node.ops) > 1
    return (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr == "pop"
            and bool(node.args))


def refusals(source):
    """How many refusals the notes mend in `source`: one for each chain and
    each pop with an index."""
    return sum(is_refused(node) for node in ast.walk(ast.parse(source)))


_loaded = 0


def load(source, tmp_path):
    """The module of `source`, in sys.modules only while it runs (a dataclass
    looks its module up there for the field written as a string)."""
    global _loaded
    _loaded += 1
    path = tmp_path / f"followed_{_loaded}.py"
    path.write_text(source)
    module_spec = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(module_spec)
    sys.modules[module_spec.name] = module
    try:
        module_spec.loader.exec_module(module)
    finally:
        del sys.modules[module_spec.name]
    return module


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
    bodies filled in where the form names them in angle brackets (the
    statements of an `else`, or the body)."""
    lines = source.split("\n")
    stmt = refused_statement(ast.parse(source), line)
    indent = " " * stmt.col_offset
    if one_line:
        header_end = stmt.body[0].lineno - 1 if hasattr(stmt, "body") and isinstance(stmt.body, list) \
            else stmt.end_lineno
        return "\n".join(lines[:stmt.lineno - 1] + [indent + form[0]] + lines[header_end:])
    new = []
    for form_line in form:
        text = form_line.strip()
        if text.startswith("<") and text.endswith(">"):
            # The `else` of the statement (an `elif` chain is its `else`), or its body.
            in_else = "'else'" in text or "'elif'" in text
            assert in_else or "body" in text, (text, source)
            statements = stmt.orelse if in_else else stmt.body
            depth = " " * (len(form_line) - len(form_line.lstrip()))
            code = "\n".join(ast.unparse(s) for s in statements)
            new += [indent + depth + code_line for code_line in code.split("\n")]
        else:
            new.append(indent + form_line)
    return "\n".join(lines[:stmt.lineno - 1] + new + lines[stmt.end_lineno:])


def followed(source, tmp_path, in_words=False):
    """The function of `source` and the function its notes lead to, followed
    word for word until it compiles, the number of notes followed, and the
    first note's form as (line, form, one_line). Where `in_words`, a note that
    says in words what to do ends the follow (the user writes that code)."""
    original = func = load(source, tmp_path).f
    first_form = None
    bound = refusals(source)
    for rounds in itertools.count():
        try:
            Program().compile(func)
            return original, func, rounds, first_form
        except ValueError as exc:
            first = str(exc).splitlines()[0]
            if first.endswith(KEPT_REFUSALS):
                return original, func, rounds, first_form
            assert first.endswith(("Only single comparison supported",
                                   "list.pop() takes no arguments (index variant is not supported)")), (first, source)
            # Each round mends one chain or pop of the original.
            assert rounds < bound, f"still refused after {rounds} rounds:\n{source}"
            # The line is counted from the function's `def`.
            line = int(re.search(r", line (\d+): ", first).group(1)) + func.__code__.co_firstlineno - 1
            [note] = exc.__notes__[:-1]
            if note.startswith("list.pop() takes the last item when given no index"):
                # xs.pop(-1): the note names the call to write instead.
                form_source = source.replace("pop(-1)", "pop()")
            else:
                form, one_line = form_of(note)
                if form is None and in_words:
                    return original, func, rounds, first_form
                assert form is not None, (note, source)
                if rounds == 0:
                    first_form = (line, form, one_line)
                form_source = pasted(source, line, form, one_line)
            assert form_source != source, (note, source)
            source = form_source
            func = load(source, tmp_path).f


class TooLong(BaseException):
    """A call ran past the time limit (not an Exception: `outcome` keeps the
    class of what the call raised, and this is no outcome of it)."""


@contextlib.contextmanager
def cpu_time_limit(seconds):
    """Raises TooLong in the main thread once the process has taken `seconds`
    of CPU time more (ITIMER_PROF counts user and system time and sends
    SIGPROF); the handler and the timer found are put back."""
    def expire(signum, frame):
        raise TooLong

    started = time.process_time()
    previous = signal.signal(signal.SIGPROF, expire)
    previous_timer = signal.setitimer(signal.ITIMER_PROF, seconds)
    try:
        yield
    finally:
        try:
            signal.setitimer(signal.ITIMER_PROF, 0)
        finally:
            if previous is not None:  # None: a handler that Python did not install, which it cannot put back
                signal.signal(signal.SIGPROF, previous)
            if previous_timer[0] > 0:
                left = previous_timer[0] - (time.process_time() - started)
                signal.setitimer(signal.ITIMER_PROF, max(left, 1e-3), previous_timer[1])


def assert_same_outcomes(original, func, inputs):
    """`func` does what `original` does on each of `inputs` (outcome), all
    within CPU_TIME_LIMIT, so that a form that loops fails instead of
    hanging."""
    args = None
    try:
        with cpu_time_limit(CPU_TIME_LIMIT):
            for args in inputs:
                expected, got = outcome(original, args), outcome(func, args)
                assert expected == got, (args, inspect.getsource(func))
    except TooLong:
        raise AssertionError(f"runs on past {CPU_TIME_LIMIT} s of CPU time, at {args}:\n"
                             f"{inspect.getsource(func)}") from None
