"""A refusal is never lost to the report of its cause.

An annotation whose evaluation makes the standard library raise (a typo in a
`typing` form, a quoted annotation that calls a parser with a bad argument,
directly or through a helper of the model) is refused with the library's
exception as its cause: the command line prints the refusal, the cause under
the heading of the model's own code (the annotation is the model's code,
whatever library it called), the other functions' listings and refusals, and
the summary. Where a report cannot be made at all, the command line prints
what it reports all the same, with one line that says the report could not be
made; a fault of the command line's own code elsewhere is an internal error."""

import datetime  # noqa: F401 (evaluated by the cases)
import enum  # noqa: F401
import fractions  # noqa: F401
import json  # noqa: F401
import os
import re
import textwrap  # noqa: F401
import traceback
from typing import Callable, Optional  # noqa: F401

import pytest

import kestrix.interpreter.command_line.run as cli
from kestrix.interpreter.command_line import compiling, reporting, tracebacks
from kestrix.interpreter.command_line.reporting import REPORT_REQUEST

from .cli_run import DOCS_NOTE, MODELS, listed, run_cli, summary

MODEL = '''{future}import datetime
import enum
import fractions
import json
import re
import textwrap
from typing import Callable, Optional


def _parsed() -> float:
    return {expression}


def scale(x: {annotation}) -> float:
    return 1.0


def add(a: int, b: int) -> int:
    return a + b


def twice(a: int) -> int:
    return a + missing_total
'''

FUTURE = "from __future__ import annotations\n\n"

# What the annotation evaluates: a call of the standard library, with the
# annotation written as it is (postponed, `from __future__ import
# annotations`) or as a string, or through the model's helper `_parsed`.
CALLS = {
    "typing Optional": "Optional[float, int]",
    "typing Callable": "Callable[int]",
    "json": "json.loads('{')",
    "re": "re.compile('(')",
    "fractions": "fractions.Fraction('one')",
    "datetime": "datetime.datetime.strptime('x', '%Y')",
    "textwrap": "textwrap.dedent(None)",
    "enum": "enum.Enum('Level', 5)",
}
CASES = {
    **{f"postponed {name}": (FUTURE, call, "0.0", call) for name, call in CALLS.items()
       if name in ("typing Optional", "typing Callable", "json")},
    **{f"string {name}": ("", repr(call), "0.0", call) for name, call in CALLS.items()},
    **{f"{way} helper {name}": (future, annotation, call, call)
       for name, call in CALLS.items() if name in ("fractions", "enum")
       for way, future, annotation in (("string", "", '"_parsed()"'), ("postponed", FUTURE, "_parsed()"))},
}

STANDARD_LIBRARY = os.path.dirname(os.__file__) + os.sep
FRAME = re.compile(r'  File "([^"]*)", line \d+, in (\S+)$')


def pythons_exception(call):
    """The exception that evaluating `call` raises here, as Python's report
    ends with it."""
    try:
        eval(call)
    except Exception as exc:  # every exception a case raises is compared
        return exc, traceback.format_exception_only(exc)[-1].rstrip("\n")
    raise AssertionError(f"{call} raised nothing")


@pytest.mark.parametrize("future, annotation, expression, call", CASES.values(), ids=CASES)
def test_an_annotation_that_makes_the_standard_library_raise_is_refused_with_its_cause(
        future, annotation, expression, call, tmp_path):
    model = tmp_path / "scaled.py"
    model.write_text(MODEL.format(future=future, annotation=annotation, expression=expression))
    result = run_cli(str(model))
    assert result.returncode == 1, result.stderr
    assert listed(result.stdout) == ["add$Int$Int"]
    exc, last_line = pythons_exception(call)
    line = model.read_text().splitlines().index(f"def scale(x: {annotation}) -> float:") + 1
    scale_block, twice_block = result.stderr.split("\n\n")
    head = (f"ValueError: Cannot resolve type hints for function 'scale': {exc}\n"
            f"In function 'scale' ({model}), line {line}: the function is defined here\n"
            f"  Line {line}: def scale(x: {annotation}) -> float:\n"
            f"{DOCS_NOTE}\n"
            "Caused by an exception of the model's own code:\n"
            "Traceback (most recent call last):\n")
    assert scale_block.startswith(head), scale_block
    cause = scale_block[len(head):].splitlines()
    assert cause[-1] == last_line
    frames = [FRAME.match(text).groups() for text in cause if text.startswith("  File ")]
    helper = expression != "0.0"
    # The helper's frame, if any, then the standard library's, which raised it.
    assert frames[:helper] == ([(str(model), "_parsed")] if helper else [])
    assert frames[helper:] and all(file.startswith(STANDARD_LIBRARY) for file, _ in frames[helper:]), frames
    assert twice_block.startswith(f"ValueError: In function 'twice$Int' ({model}), line 2: Variable "
                                  "'missing_total' is used before being defined.")
    assert twice_block.endswith(f"{DOCS_NOTE}\n{summary(model, 1, 2, 0)}\n")


# -- reports that cannot be made -------------------------------------------------

def _fails(*args, **kwargs):
    raise StopIteration


def _unmade(subject, failure="StopIteration"):
    return f"{subject} could not be reported: the report failed with {failure}"


# Where a report fails: in the command line's own code that edits it (in the
# report's thread), or as a whole (Python's code could not make it).
FAILURES = {
    "the edit": (reporting, "_raiser", _fails, "StopIteration"),
    "the whole report": (tracebacks, "_made_elsewhere", lambda make: {}["report"], "KeyError"),
}

CAUSE_MODEL = MODELS / "annotation_raises.py"
RAISES = MODELS / "raises_while_compiled.py"


@pytest.mark.parametrize("module, name, broken, failure", FAILURES.values(), ids=FAILURES)
def test_a_refusal_whose_causes_report_fails_is_printed_with_a_line_that_says_so(
        module, name, broken, failure, monkeypatch, capsys):
    monkeypatch.setattr(module, name, broken)
    assert cli.main([str(CAUSE_MODEL)]) == 1
    captured = capsys.readouterr()
    assert listed(captured.out) == ["net$Float"]
    assert captured.err == (
        "ValueError: Cannot resolve type hints for function 'tax': no rate today\n"
        f"In function 'tax' ({CAUSE_MODEL}), line 12: the function is defined here\n"
        '  Line 12: def tax(x: "_rate()") -> float:\n'
        f"{DOCS_NOTE}\n"
        f"{_unmade('Caused by an exception that', failure)}\n"
        f"{summary(CAUSE_MODEL, 1, 1, 0)}\n")


# A model whose annotation raises an exception whose notes cannot be read:
# reading one runs `reads`, which raises, and the report of the cause fails
# with what it raised. The line that stands for it names that exception's
# class.
NOTES_FAIL_MODEL = """\
import collections.abc

{classes}

class Notes(collections.abc.Sequence):
    def __len__(self):
        return 1

    def __getitem__(self, index):
        {reads}


class RateError(Exception):
    pass


def _rate() -> float:
    error = RateError("no rate today")
    error.__notes__ = Notes()
    raise error


def tax(x: "_rate()") -> float:
    return x * 0.2


def net(x: float) -> float:
    return x * 0.8
"""

# Classes whose name and text only the class itself holds: what the model
# makes of them (a metaclass, a name of its own kind of `str`, a class that
# poses as one of Python's own) runs none of its code in the line.
NAMELESS = {
    "metaclass that raises for the name": ("""\
class Nameless(type):
    @property
    def __name__(cls):
        raise RuntimeError("no name")


class Unnamed(Exception, metaclass=Nameless):
    pass
""", "Unnamed", "Unnamed"),
    "name of a kind of str that raises as it is formatted": ("""\
class Sly(str):
    def __str__(self):
        raise RuntimeError("no text")

    def __format__(self, format_spec):
        raise RuntimeError("no format")


class Renamed(Exception):
    pass


Renamed.__name__ = Sly("Renamed")
""", "Renamed", "Renamed"),
    "class posing as Python's own": ("""\
class Posing(Exception):
    __module__ = "builtins"

    @property
    def args(self):
        raise RuntimeError("no arguments")
""", "Posing", "Posing"),
    "Python's own": ("", "LookupError", "LookupError: no notes"),
}


@pytest.mark.parametrize("classes, raised, failure", NAMELESS.values(), ids=NAMELESS)
def test_the_line_of_a_report_that_cannot_be_made_names_the_class_without_running_the_models_code(
        classes, raised, failure, tmp_path):
    model = tmp_path / "rates.py"
    model.write_text(NOTES_FAIL_MODEL.format(classes=classes, reads=f'raise {raised}("no notes")'))
    assert_refused_with_unmade_cause(model, failure)


def assert_refused_with_unmade_cause(model, failure):
    result = run_cli(str(model))
    line = model.read_text().splitlines().index('def tax(x: "_rate()") -> float:') + 1
    assert (result.returncode, listed(result.stdout)) == (1, ["net$Float"])
    assert result.stderr == (
        "ValueError: Cannot resolve type hints for function 'tax': no rate today\n"
        f"In function 'tax' ({model}), line {line}: the function is defined here\n"
        f'  Line {line}: def tax(x: "_rate()") -> float:\n'
        f"{DOCS_NOTE}\n"
        f"{_unmade('Caused by an exception that', failure)}\n"
        f"{summary(model, 1, 1, 0)}\n")


# A model that does not load: its exception's notes cannot be read, as above.
EXITS_AS_NOTES_ARE_READ = """\
import collections.abc
import sys


class Notes(collections.abc.Sequence):
    def __len__(self):
        return 1

    def __getitem__(self, index):
        sys.exit(5)


error = RuntimeError("the model fails while it loads")
error.__notes__ = Notes()
raise error
"""


@pytest.mark.parametrize("report", ["a refusal's cause", "a model that does not load"])
def test_a_report_that_fails_with_system_exit_is_a_report_that_cannot_be_made(report, tmp_path):
    # SystemExit, which derives from BaseException only, raised by the
    # model's code that the report runs: the report fails with it, and the
    # run goes on, as for any other exception.
    model = tmp_path / "exits.py"
    if report == "a refusal's cause":
        model.write_text(NOTES_FAIL_MODEL.format(classes="import sys\n", reads="sys.exit(5)"))
        assert_refused_with_unmade_cause(model, "SystemExit: 5")
    else:
        model.write_text(EXITS_AS_NOTES_ARE_READ)
        result = run_cli(str(model))
        assert (result.returncode, result.stdout, result.stderr) == (
            2, "", f"error: cannot load {model}:\n{_unmade('The exception it raised', 'SystemExit: 5')}\n")


def test_a_models_exception_whose_report_cannot_be_made_is_each_functions_refusal(monkeypatch, capsys):
    # Each function's exception is a fault of its own: without its report,
    # nothing tells two of them apart.
    monkeypatch.setattr(tracebacks, "_made_elsewhere", _fails)
    assert cli.main([str(RAISES)]) == 1
    captured = capsys.readouterr()
    assert listed(captured.out) == ["step$Int"]

    def refused(function):
        return (f"In function '{function}' ({RAISES}): the model's own code raised an exception while it was "
                f"compiled:\n{_unmade('The exception')}\n")

    assert captured.err == "\n".join(refused(name) for name in ("restock", "audit", "open_vault", "depot_count")) + (
        f"{summary(RAISES, 1, 4, 0)}\n")


def test_a_model_that_does_not_load_is_told_whose_report_cannot_be_made(monkeypatch, capsys):
    monkeypatch.setattr(tracebacks, "_made_elsewhere", _fails)
    model = MODELS / "does_not_load.py"
    assert cli.main([str(model)]) == 2
    assert capsys.readouterr().err == f"error: cannot load {model}:\n{_unmade('The exception it raised')}\n"


def test_an_internal_error_whose_report_cannot_be_made_still_asks_to_be_reported(monkeypatch, capsys):
    def broken(self, *funcs):
        raise KeyError("internal")

    monkeypatch.setattr(cli.Program, "compile", broken)
    monkeypatch.setattr(tracebacks, "_made_elsewhere", _fails)
    assert cli.main([str(MODELS / "good.py")]) == 3
    assert capsys.readouterr().err == f"{_unmade('The internal error')}\n{REPORT_REQUEST}\n"


def test_a_fault_of_the_command_lines_own_code_outside_a_report_is_an_internal_error(monkeypatch, capsys):
    # Neither a handler's exception nor the model's: status 3 with its
    # traceback and the request to report it, not status 1.
    # Its code is the command line's: its frame names the module's file.
    namespace = {}
    exec(compile("def broken(count, word):\n    raise RuntimeError('counting broke')\n", compiling.__file__, "exec"),
         namespace)
    monkeypatch.setattr(compiling, "_counted", namespace["broken"])
    assert cli.main([str(MODELS / "good.py")]) == 3
    err = capsys.readouterr().err
    assert err.startswith("Traceback (most recent call last):\n")
    assert err.endswith(f"RuntimeError: counting broke\n{REPORT_REQUEST}\n")


def test_the_models_own_exception_at_a_step_of_the_run_ends_it_as_the_models(tmp_path):
    # The model's standard output raises as a listing is written: the
    # model's exception, with its frames and status 1, not an internal error.
    model = tmp_path / "terminal.py"
    model.write_text((MODELS / "good.py").read_text() + textwrap.dedent('''

        import sys


        class Gone(Exception):
            pass


        class Terminal:
            def write(self, text):
                raise Gone("the terminal is gone")

            def flush(self):
                pass


        sys.stdout = Terminal()
        '''))
    result = run_cli(str(model))
    assert (result.returncode, result.stdout) == (1, "")
    line = model.read_text().splitlines().index('        raise Gone("the terminal is gone")') + 1
    assert result.stderr == ("Traceback (most recent call last):\n"
                             f'  File "{model}", line {line}, in write\n'
                             '    raise Gone("the terminal is gone")\n'
                             "Gone: the terminal is gone\n")
