"""The command line's reports of exceptions are Python's own, made in a thread
of their own: for each kind of exception, chain and file, the text is
Python's `traceback` text byte for byte, and the line cache afterwards holds
what Python's leaves; Python's line cache readers run in the report's thread
alone, never in the thread that asked for it."""

import importlib.util
import linecache
import re
import sys
import textwrap
import threading
import traceback
import zipfile
from pathlib import Path

import pytest

from kestrix.interpreter.command_line.tracebacks import report_text

SOURCE = textwrap.dedent('''\
    import os


    class Fault(Exception):
        pass


    def divide(a, b):
        return a / b


    def spread_over_lines(values):
        return (values["first"]
                + values["second"])


    def caused():
        try:
            divide(1, 0)
        except ZeroDivisionError as exc:
            raise Fault("no rate") from exc


    def while_handling():
        try:
            {}["missing"]
        except KeyError:
            divide(1, 0)


    def suppressed():
        try:
            divide(1, 0)
        except ZeroDivisionError:
            raise Fault("quiet") from None


    def grouped():
        problems = []
        for call in (caused, while_handling):
            try:
                call()
            except Exception as exc:
                problems.append(exc)
        raise ExceptionGroup("several", problems)


    def misspelt():
        rate = 1
        return rat


    def recursive(n):
        return recursive(n + 1) if n < 40 else divide(n, 0)


    def rewritten():
        divide(1, 0)
''')

RAISERS = {
    "plain": lambda m: m.divide(1, 0),
    "over lines": lambda m: m.spread_over_lines({"first": 1, "second": "2"}),
    "cause": lambda m: m.caused(),
    "context": lambda m: m.while_handling(),
    "suppressed context": lambda m: m.suppressed(),
    "group": lambda m: m.grouped(),
    "name suggestion": lambda m: m.misspelt(),
    "repeated frames": lambda m: m.recursive(0),
}


def load(path, name):
    module_spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def raised(call):
    try:
        call()
    except BaseException as exc:  # every exception a case raises is compared
        return exc
    raise AssertionError("the case raised nothing")


def cache_state():
    """The line cache, with a lazy entry (which holds a function) shown as such."""
    return {name: ("lazy",) if len(entry) == 1 else entry for name, entry in linecache.cache.items()}


def both_reports(exc, before=lambda: None):
    """The command line's text of `exc` and Python's, each made from a line
    cache as `before` leaves it, with the cache each leaves."""
    shown = []
    for report in (lambda: report_text(exc),
                   lambda: "".join(traceback.TracebackException.from_exception(exc).format())):
        linecache.clearcache()
        before()
        shown.append((report(), cache_state()))
    return shown


@pytest.fixture
def model(tmp_path):
    path = tmp_path / "rates.py"
    path.write_text(SOURCE)
    yield load(path, "kx_report_rates")
    linecache.clearcache()


@pytest.mark.parametrize("call", RAISERS.values(), ids=RAISERS)
def test_a_report_is_pythons_own(model, call):
    ours, pythons = both_reports(raised(lambda: call(model)))
    assert ours == pythons
    assert model.__file__ in ours[1]


@pytest.mark.parametrize("limit", [0, 2, -1])
def test_a_report_shows_as_many_frames_as_the_traceback_limit_lets_python_show(model, monkeypatch, limit):
    monkeypatch.setattr(sys, "tracebacklimit", limit, raising=False)
    exc = raised(model.caused)
    assert both_reports(exc)[0] == both_reports(exc)[1]


# What the file holds when the report is made, against what it held when the module ran.
CHANGES = {
    # A new size: the line cache's entry is stale and is read again.
    "edited": lambda path: path.write_text(SOURCE.replace("return a / b", "return (a) / (b) # edited")),
    "removed": lambda path: path.unlink(),
}


@pytest.mark.parametrize("change", CHANGES.values(), ids=CHANGES)
def test_a_report_reads_the_file_as_it_is_now_as_python_does(model, change):
    exc = raised(model.caused)
    path = Path(model.__file__)

    def read_then_change():
        path.write_text(SOURCE)
        linecache.getlines(str(path))
        change(path)

    (ours, our_cache), (pythons, python_cache) = both_reports(exc, read_then_change)
    assert ours == pythons
    # The file was written anew before each report: its entries differ in time alone.
    assert {name: entry[2:] for name, entry in our_cache.items()} == {
        name: entry[2:] for name, entry in python_cache.items()}
    assert ("(a) / (b)" in ours) == (change is CHANGES["edited"])


def test_a_report_reads_a_modules_text_through_its_loader_as_python_does(tmp_path):
    # A module imported from a zip archive has no file of its own: Python's
    # line cache asks its loader for the text.
    archive = tmp_path / "rates.zip"
    with zipfile.ZipFile(archive, "w") as zipped:
        zipped.writestr("kx_zipped_rates.py", SOURCE)
    sys.path.insert(0, str(archive))
    try:
        module = importlib.import_module("kx_zipped_rates")
        exc = raised(module.caused)
    finally:
        sys.path.remove(str(archive))
        sys.modules.pop("kx_zipped_rates", None)
    ours, pythons = both_reports(exc)
    assert ours == pythons
    assert "raise Fault" in ours[0]


def test_a_report_of_code_made_from_text_shows_no_line_as_python_does(model):
    namespace = {"divide": model.divide}
    exec(compile("def made():\n    divide(1, 0)\n", "<made>", "exec"), namespace)
    ours, pythons = both_reports(raised(namespace["made"]))
    assert ours == pythons
    assert 'File "<made>", line 2, in made\n' in ours[0]


# Python's line cache functions that take any OSError for a file that cannot be read.
HOST_READERS = ("checkcache", "getline", "getlines", "updatecache")


def readers_run(call, monkeypatch):
    """What `call()` returns, from an empty line cache, and whether each call
    of Python's line cache readers meanwhile was made in the thread that
    called (by the reader's name)."""
    called = []
    caller = threading.get_ident()
    for name in HOST_READERS:
        def recording(*args, _reader=getattr(linecache, name), _name=name, **kwargs):
            called.append((_name, threading.get_ident() == caller))
            return _reader(*args, **kwargs)

        monkeypatch.setattr(linecache, name, recording)
    linecache.clearcache()
    return call(), list(called)


@pytest.mark.parametrize("call", RAISERS.values(), ids=RAISERS)
def test_a_report_reads_its_lines_in_its_own_thread_alone(model, monkeypatch, call):
    exc = raised(lambda: call(model))
    text, called = readers_run(lambda: report_text(exc), monkeypatch)
    assert called and not any(in_caller for _, in_caller in called), called
    # The model's lines were read: a frame of its file shows its line.
    assert re.search(rf'File "{re.escape(model.__file__)}", line \d+, in \w+\n[ |]*    \S', text), text


def shared_context(model):
    """An exception whose cause was raised while handling the exception that
    is also its own context: `print_exc` shows that one under the cause (it
    leaves out the context of an exception that has a cause), a report that
    keeps every context keeps it under the exception itself, where it is not
    shown."""
    try:
        {}["missing"]
    except KeyError:
        try:
            model.divide(1, 0)
        except ZeroDivisionError as exc:
            cause = exc
        raise model.Fault("shared") from cause


@pytest.mark.parametrize("call", [lambda m: m.caused(), shared_context], ids=["cause", "shared context"])
def test_an_internal_error_is_printed_as_print_exc_prints_it_its_lines_read_in_its_own_thread(
        model, capsys, monkeypatch, call):
    from kestrix.interpreter.command_line.reporting import REPORT_REQUEST, print_internal_error

    try:
        call(model)
    except model.Fault:
        _, called = readers_run(print_internal_error, monkeypatch)
        pythons = traceback.format_exc()
    assert called and not any(in_caller for _, in_caller in called), called
    assert capsys.readouterr().err == pythons + REPORT_REQUEST + "\n"
