"""The notes on a function refused as not defined in a source file when the
cause is one the model can mend: a body on the def line (the definition
written on two lines), a wrapper of a built-in (drop functools.wraps). The
note follows the note that shows where the function is defined, and the
forms it suggests compile. A function refused so for another cause gets no
such note."""

from pathlib import Path

import pytest

from intake_models import one_line_defs as m
from kestrix.program import Program

NOT_IN_FILE = ("Cannot extract source code for function '{}'. Functions must be defined in source files, "
               "not dynamically.")
BODY = ("The body of '{0}' is on its def line, and a function whose whole definition is one line is not read as a "
        "function of a source file: put the body on a line of its own below the def line, indented, as in\n"
        "  {1}\n      {2}")
WRAPPER = ("'{0}' wraps the built-in '{1}' (its __wrapped__, which functools.wraps({1}) sets, names it), and a "
           "wrapper is compiled from the text of the function it wraps, which a built-in does not have. Drop "
           "functools.wraps({1}) (or the __wrapped__ it sets) from '{0}', so that '{0}' is compiled from its own "
           "text.")


def defined_here(name, func):
    """The note that shows where `func` is defined (its `def` line, past its
    decorators), as the refusal carries it."""
    code = func.__code__
    lines = Path(code.co_filename).read_text().splitlines()
    line = next(n for n in range(code.co_firstlineno, len(lines) + 1)
                if lines[n - 1].lstrip().startswith(f"def {code.co_name}("))
    return (f"In function '{name}' ({code.co_filename}), line {line}: the function is defined here\n"
            f"  Line {line}: {lines[line - 1].rstrip()}")


@pytest.mark.parametrize(("entry", "refused_name", "func", "note", "remedy"), [
    (m.one_liner, "one_liner", m.one_liner,
     BODY.format("one_liner", "def one_liner(x: int) -> int:", "return x  # noqa: E704"), m.one_liner_remedy),
    (m.statements_on_def_line, "statements_on_def_line", m.statements_on_def_line,
     BODY.format("statements_on_def_line", "def statements_on_def_line(x: int) -> int:",
                 "y = x + 1; return y  # the body  # noqa: E702, E704"), m.statements_on_def_line_remedy),
    (m.read_counter, "current", m.Counter.current,
     BODY.format("current", "def current(self) -> int:", "return self.count  # noqa: E704"), m.read_counter_remedy),
    (m.my_sqrt, "sqrt", m.my_sqrt, WRAPPER.format("my_sqrt", "math.sqrt"), m.my_sqrt_remedy),
    (m.my_len, "len", m.my_len, WRAPPER.format("my_len", "len"), m.my_len_remedy),
    (m.my_np_sqrt, "sqrt", m.my_np_sqrt, WRAPPER.format("my_np_sqrt", "numpy.sqrt"), m.my_sqrt_remedy),
    (m.my_upper, "upper", m.my_upper, WRAPPER.format("my_upper", "str.upper"), None),
], ids=["one_liner", "statements_on_def_line", "method", "math.sqrt", "len", "numpy.sqrt", "str.upper"])
def test_a_mendable_cause_gets_a_note_after_the_place_of_the_definition(refused, entry, refused_name, func, note,
                                                                         remedy):
    exc = refused(entry)
    assert str(exc) == NOT_IN_FILE.format(refused_name)
    assert exc.__notes__[:-1] == [defined_here(refused_name, func), note]
    if remedy is not None:
        Program().compile(remedy)


@pytest.mark.parametrize(("func", "name", "message"), [
    # Made by exec at the line of one_liner: the line is another function's.
    (m.made, "made", f"Cannot read function 'made': the text at line {m.one_liner.__code__.co_firstlineno} of "
                     f"'{m.__file__}', where its code begins, is not its definition (the text there defines "
                     "'one_liner'). The namespace the function was made in does not name that file as its __file__, "
                     "so the function was not defined by importing or running it: it was made from other text "
                     "compiled under the file's name, as exec does. Make the function from its text compiled under a "
                     "name of its own in angle brackets, such as '<made>', "),
    (m.wraps_a_partial, "wraps_a_partial", NOT_IN_FILE.format("wraps_a_partial")),
], ids=["made", "wraps_a_partial"])
def test_a_function_without_text_of_its_own_gets_no_such_note(refused, func, name, message):
    exc = refused(func)
    assert str(exc).startswith(message)
    assert all(not note.startswith(("The body of", f"'{name}' wraps")) for note in exc.__notes__)
