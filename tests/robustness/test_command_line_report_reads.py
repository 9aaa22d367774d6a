"""A signal's handler that raises while the command line's report of an
exception reads that exception (its `__notes__`, its `str()`, a note's
`str()`, which Python's report reads under catch-alls of its own on one
version or another): what the handler raises leaves the report as itself, on
every Python, and is never shown as the exception's failure ("<exception
str() failed>", "Ignored error getting __notes__").

The exception's reads are counted: each read in turn, the reading code raises
SIGUSR1, whose handler the test sets. The report is made in a thread of its
own while the caller waits; the tests of that thread's wait and of a fork in
it run in processes of their own under a deadline."""

import contextvars
import signal
import subprocess
import sys
import traceback
from pathlib import Path

import pytest

from kestrix.interpreter.command_line import loading, reporting, tracebacks
from kestrix.program import Program

from . import models_report_reads as m
from .cli_run import ENV, SCRIPT_COMMAND

ROOT = Path(__file__).resolve().parents[2]
DEADLINE = 300


class Expired(Exception):
    pass


class _Raises:
    """A handler that raises a new exception of `kind`, and keeps each."""

    def __init__(self, kind=Expired):
        self.kind = kind
        self.raised = []

    def __call__(self, signum, frame):
        self.raised.append(self.kind("the model's time is up"))
        raise self.raised[-1]


@pytest.fixture
def handler():
    """Sets a raising handler of SIGUSR1 for the test; what was set before is put back."""
    previous = signal.getsignal(signal.SIGUSR1)
    raising = _Raises()
    signal.signal(signal.SIGUSR1, raising)
    try:
        yield raising
    finally:
        signal.signal(signal.SIGUSR1, previous)


def _caught(call):
    try:
        call()
    except BaseException as exc:  # the exception the report is made of
        return exc
    raise AssertionError("the call raised nothing")


def _internal_error(exc):
    traceback_made = exc.__traceback__
    try:
        raise exc.with_traceback(traceback_made)
    except m.Undecided:
        reporting.print_internal_error()


# Each report of the command line: how the model's exception is made (a new
# one each time), the exception it reports (the one whose reads count), and
# the report.
REPORTS = {
    "a model's exception while compiled": (lambda: _caught(lambda: Program().compile(m.restock)), lambda exc: exc,
                                           reporting.model_traceback),
    "the cause of a refusal": (lambda: _caught(lambda: Program().compile(m.tax)), lambda exc: exc.__cause__,
                               reporting.print_error),
    "an exception that ends the run": (lambda: _caught(lambda: m.settle(2)), lambda exc: exc, reporting.print_raised),
    "a model that does not load": (lambda: _caught(lambda: m.settle(2)), lambda exc: exc,
                                   lambda exc: loading.print_load_error(Path(m.__file__), exc)),
    "an internal error": (lambda: _caught(lambda: m.settle(2)), lambda exc: exc, _internal_error),
}


@pytest.mark.parametrize("kind", m.Reads.KINDS)
@pytest.mark.parametrize("make, reported, report", REPORTS.values(), ids=REPORTS)
def test_a_handlers_exception_at_each_read_of_the_reported_exception_leaves_the_report_as_itself(
        handler, capsys, make, reported, report, kind):
    exc = make()
    counted = reported(exc).reads = m.Reads()
    report(exc)
    shown = capsys.readouterr().err
    assert "checked against the rate table" in shown or report is reporting.model_traceback
    reads = counted.seen[kind]
    assert reads >= 1 and not handler.raised
    for at in range(1, reads + 1):
        # A new exception each time: the thread of a report that the handler
        # ended goes on reading its own.
        exc = make()
        striking = reported(exc).reads = m.Reads(kind, at)
        with pytest.raises(Expired) as info:
            report(exc)
        assert striking.struck and info.value is handler.raised[-1], at
        shown = capsys.readouterr().err
        assert "failed>" not in shown and "Ignored error" not in shown, at


def test_a_reports_model_code_reads_the_context_variables_of_the_thread_that_asked():
    # As in Python's own report, made in the thread that asks for it.
    rate = contextvars.ContextVar("rate", default="none")

    class Priced(Exception):
        def __str__(self):
            return f"rate {rate.get()}"

    exc = Priced()
    token = rate.set("0.2")
    try:
        text = tracebacks.report_text(exc)
        assert text == "".join(traceback.format_exception(exc)) and text.endswith("Priced: rate 0.2\n")
    finally:
        rate.reset(token)


def test_where_no_thread_can_be_started_the_report_is_made_in_the_thread_that_asked(monkeypatch):
    def no_thread(function):
        raise RuntimeError("can't start new thread")

    exc = _caught(lambda: m.settle(2))
    monkeypatch.setattr(tracebacks, "_start_thread", no_thread)
    assert tracebacks.report_text(exc) == "".join(traceback.format_exception(exc))


def test_a_handlers_runtimeerror_as_the_reports_thread_starts_is_the_handlers(monkeypatch):
    # Not taken for a thread that cannot be started.
    raising = _Raises(RuntimeError)
    previous = signal.signal(signal.SIGUSR1, raising)
    start = tracebacks._start_thread

    def start_then_strike(function):
        started = start(function)
        signal.raise_signal(signal.SIGUSR1)
        return started

    exc = _caught(lambda: m.settle(2))
    monkeypatch.setattr(tracebacks, "_start_thread", start_then_strike)
    try:
        with pytest.raises(RuntimeError) as info:
            tracebacks.report_text(exc)
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert info.value is raising.raised[-1]


def _run(script):
    try:
        done = subprocess.run([*SCRIPT_COMMAND, "-c", script], capture_output=True, text=True, cwd=ROOT, env=ENV,
                              timeout=DEADLINE, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as expired:
        pytest.fail(f"the script did not end within {DEADLINE} s: {expired.stderr}")
    return done.returncode, done.stdout, done.stderr


# The model's exception, whose `str()` runs code of the script's (`on_read`),
# and Python's own report of it, made before the script sets `on_read`.
SCRIPT_HEAD = """
import os, signal, sys, threading, traceback
from kestrix.interpreter.command_line import tracebacks

def on_read():
    pass

class Expired(Exception):
    pass

class Struck(Exception):
    def __str__(self):
        on_read()
        return "struck"

def settle():
    raise Struck()

try:
    settle()
except Struck as caught:
    exc = caught
pythons = "".join(traceback.format_exception(exc))
"""


def test_a_signal_that_no_wait_receives_is_handled_within_the_wait():
    # The report's own thread takes the signal (as it may take one sent to the
    # process, or one that arrives just before the wait begins), so it
    # interrupts no wait; the report's thread then waits for the handler to
    # run. The handler runs all the same, once the wait has waited a while:
    # it ends the report, and lets the report's thread go on.
    script = SCRIPT_HEAD + """
handled = threading.Event()

def on_signal(signum, frame):
    handled.set()
    raise Expired()

def on_read():
    signal.pthread_kill(threading.get_ident(), signal.SIGUSR1)
    handled.wait()

signal.signal(signal.SIGUSR1, on_signal)
try:
    tracebacks.report_text(exc)
except Expired:
    print("expired", handled.is_set())
"""
    assert _run(script) == (0, "expired True\n", "")


def test_a_handler_that_forks_while_the_report_is_waited_for_gets_the_report_in_the_child_too():
    # The handler runs in the wait (the exception's str() raises the signal,
    # and waits for the fork) and forks: the child has no thread of the
    # report, and makes it again.
    script = SCRIPT_HEAD + """
reads = []
children = []
forked = threading.Event()

def on_signal(signum, frame):
    children.append(os.fork())
    forked.set()

def on_read():
    reads.append(1)
    if len(reads) == 1:
        os.kill(os.getpid(), signal.SIGUSR1)
        forked.wait()

signal.signal(signal.SIGUSR1, on_signal)
text = tracebacks.report_text(exc)
if children[0] == 0:
    os._exit(0 if text == pythons else 1)
_, status = os.waitpid(children[0], 0)
print(text == pythons, os.waitstatus_to_exitcode(status))
"""
    assert _run(script) == (0, "True 0\n", "")


def test_a_handler_that_forks_before_the_reports_thread_starts_gets_the_report_in_the_child_once():
    # The handler runs as the report is about to start its thread (a profile
    # hook raises the signal as the report registers its work) and forks:
    # the child starts the report's thread itself.
    script = SCRIPT_HEAD + """
reads = []
children = []

def on_signal(signum, frame):
    children.append(os.fork())

def on_read():
    reads.append(1)

def hook(frame, event, arg):
    if event == "c_call" and getattr(arg, "__self__", None) is tracebacks._waited_for:
        sys.setprofile(None)
        signal.raise_signal(signal.SIGUSR1)

signal.signal(signal.SIGUSR1, on_signal)
sys.setprofile(hook)
text = tracebacks.report_text(exc)
if children[0] == 0:
    os._exit(0 if text == pythons else 1)
_, status = os.waitpid(children[0], 0)
print(text == pythons, os.waitstatus_to_exitcode(status))
"""
    assert _run(script) == (0, "True 0\n", "")


def test_a_handlers_exception_as_soon_as_a_report_is_waited_for_leaves_nothing_waited_for(handler):
    # The signal is raised as the work is added to those that threads wait
    # for: the handler runs at the first point after, and what it raises ends
    # the report with nothing left behind.
    exc = _caught(lambda: m.settle(2))

    def hook(frame, event, arg):
        if event == "c_return" and getattr(arg, "__self__", None) is tracebacks._waited_for:
            sys.setprofile(None)
            signal.raise_signal(signal.SIGUSR1)

    sys.setprofile(hook)
    try:
        with pytest.raises(Expired) as info:
            tracebacks.report_text(exc)
    finally:
        sys.setprofile(None)
    assert info.value is handler.raised[-1]
    assert not tracebacks._waited_for


def test_a_second_thread_started_for_a_report_leaves_it_to_the_first():
    # After a fork, the child may start a thread for work whose first thread
    # it started itself: the work is made once.
    made = []
    work = tracebacks._Work(lambda: made.append(1))
    work.claimed.acquire()
    work.run()
    assert made == [] and not work.finished
    work.claimed.release()
    work.run()
    assert made == [1] and work.finished


def test_a_refusal_of_the_front_ends_own_makes_no_report(monkeypatch):
    # None of its frames is the model's, and Python's report would show them
    # all: the command line asks no thread for it.
    def no_thread(function):
        raise AssertionError("a report was made")

    refusal = _caught(lambda: Program().compile(m.unknown))
    assert isinstance(refusal, ValueError)
    monkeypatch.setattr(tracebacks, "_start_thread", no_thread)
    assert reporting.model_traceback(refusal) is None


def test_a_cause_is_told_from_the_frames_that_pythons_report_shows_under_a_traceback_limit(monkeypatch, capsys):
    # Of the cause's frames (this test's, the command line's that raised it,
    # the standard library's), the first is the model's: Python's report
    # shows it alone under a limit of one frame, and the cause is then shown
    # as the model's; with every frame shown, the command line raised it last.
    cause = _caught(lambda: loading.user_names(None))
    try:
        raise ValueError("Cannot resolve type hints for function 'tax': no rate") from cause
    except ValueError as exc:
        refusal = exc
    reporting.print_error(refusal)
    assert "Caused by" not in capsys.readouterr().err
    monkeypatch.setattr(sys, "tracebacklimit", 1, raising=False)
    reporting.print_error(refusal)
    shown = capsys.readouterr().err
    assert "Caused by an exception of the model's own code:\nTraceback (most recent call last):\n" in shown
    assert shown.count('  File "') == 1 and f'File "{__file__}"' in shown
