"""Python's report of an exception (`traceback.TracebackException`), made
where no signal's handler can run.

Python's report runs code under catch-alls of its own, and the model's code
with it: it reads the exception's `str()` (on every version, under a bare
`except`, which prints "<exception str() failed>" instead), its `__notes__`
(from 3.13, under `except Exception`, which prints "Ignored error getting
__notes__" instead), each note's `str()`, the names a misspelt name could
have meant (`dir()` of an object, under `except Exception`), and the source
lines of its frames through `linecache`, whose `checkcache`, `getline` and
`updatecache` take any `OSError` for a file that cannot be read. A signal's
handler that runs at any line of that code, or of the model's code it calls
(an exception's own `__str__`), would have what it raises taken there for the
exception's failure, or for a line that cannot be read, and the run would go
on as if it never came.

Python runs signal handlers in the main thread alone. So a report is made,
edited and formatted by Python's own code in a thread of its own, while the
thread that asked for it waits (`_made_elsewhere`): a handler runs in that
wait, in the front end's code, and what it raises leaves as itself; the
report's thread is left to end on its own, and what it made is dropped. The
report is Python's own, byte for byte, and so is what it leaves in the line
cache. The model's code that the report runs (an exception's `__str__`, a
property that gives its notes, a module's loader that gives its text) runs in
that thread, in a copy of the context variables of the thread that asked.

The report's thread is started by the extension (`_start_thread`) with a
stack as large as the main thread's: Python would start it with the size that
`threading.stack_size()` sets for the whole process, which is the model's to
set (small, for threads of its own), and a report runs what runs in the main
thread (Python's own handling of a recursion in an exception's `__str__`, a
long chain of exceptions).
"""

from __future__ import annotations

import _thread
import contextvars
import os
import traceback
from typing import Any, Callable, TypeVar

from kestrix.interpreter._native import _start_thread

from . import stage
from .handlers import pass_on_a_handlers

_Made = TypeVar("_Made")


def report_text(exc: BaseException, *, compact: bool = False,
                edit: Callable[[traceback.TracebackException], bool] | None = None) -> str | None:
    """Python's report of `exc` (what `TracebackException.from_exception`
    makes; `compact` as `traceback.print_exc` makes it), formatted as Python
    formats it, once `edit` (if any) has changed it (cut its frames, left out
    exceptions chained to it): None where `edit` returns false."""
    def make() -> str | None:
        report = traceback.TracebackException(type(exc), exc, exc.__traceback__, compact=compact)
        if edit is not None and not edit(report):
            return None
        return "".join(report.format())

    return _made_elsewhere(make)


class _Work:
    """`make()`, run once in a thread of its own, in a copy of the context
    variables of the thread that asks for it."""

    def __init__(self, make: Callable[[], _Made]) -> None:
        self.make = make
        # Left as the caller's were: each run is made in a copy of it.
        self.context = contextvars.copy_context()
        # Held by the thread that runs the work for as long as the process
        # has it: a second thread started for the work (after a fork, see
        # `_after_fork`) leaves it to the first.
        self.claimed = _thread.allocate_lock()
        # Held while the work is not done; the thread that runs it lets it go.
        self.done = _thread.allocate_lock()
        self.finished = False
        self.result: _Made | None = None
        self.error: BaseException | None = None

    def run(self) -> None:
        if not self.claimed.acquire(False):
            return
        try:
            self.result = self.context.copy().run(self.make)
        except BaseException as exc:  # handed to the waiting thread, which raises it
            self.error = exc
        self.finished = True
        if self.done.locked():
            self.done.release()


# The longest a waiting thread stays in one wait: a signal that interrupts no
# wait (one that the report's own thread takes, or one that arrives just
# before the wait begins) has its handler run when the wait ends.
_WAIT_SLICE = 0.25

# The work that threads wait for.
_waited_for: set[_Work] = set()


def _made_elsewhere(make: Callable[[], _Made]) -> _Made:
    """What `make()` returns, made in a thread of its own while this thread
    waits for it, or what it raises, raised here.

    A signal's handler that runs in the wait raises here, in the front end's
    code, and what it raises leaves as itself: the work's thread ends on its
    own, and what it made is dropped. Where the system gives no thread, this
    thread makes it."""
    work = _Work(make)
    work.done.acquire()
    try:
        # Inside the `try`: a handler that raises as soon as the work is
        # added leaves nothing behind.
        _waited_for.add(work)
        while not work.finished:
            try:
                _start_thread(work.run)
            except RuntimeError as exc:  # "can't start new thread"
                pass_on_a_handlers(exc)
                work.run()
            # A handler that forks while this thread waits leaves the child
            # without the work's thread: the child lets the wait end, and
            # the work is started again there.
            while not work.done.acquire(timeout=_WAIT_SLICE):
                pass
        if work.error is not None:
            error, work.error = work.error, None
            raise error
    except KeyboardInterrupt:
        # Ctrl-C in the wait, or an interrupt that the model's code raised
        # in the report: the run ends as it reports.
        stage.step = "reporting on"
        raise
    finally:
        _waited_for.discard(work)
    return work.result


def unmade(subject: str, failure: BaseException) -> str:
    """The line that stands for the report of `subject` where making it
    raised `failure` (an exception of the command line's own code, a report
    that Python's code could not make): what failed, named without running
    any code of the model. What a signal's handler raised is raised instead,
    and ends the run."""
    pass_on_a_handlers(failure)
    kind = type(failure)
    # The name as the class holds it, read past its metaclass (a model's may
    # make `__name__` anything, or raise), as a plain `str`.
    why = str.__str__(_TYPE_NAME.__get__(kind))
    # The text that Python's own exceptions hold, where it is made of their
    # arguments alone (a model's object among them would run its code). Only
    # a class that Python defines statically, of the metaclass `type`, is
    # Python's own: no class of the model's can pose as one there.
    if (type(kind) is type and not _TYPE_FLAGS.__get__(kind) & _HEAP_TYPE and kind.__module__ == "builtins"
            and kind.__str__ is BaseException.__str__ and failure.args
            and all(type(arg) in (str, int) for arg in failure.args)):
        why += f": {failure}"
    return f"{subject} could not be reported: the report failed with {why}"


# What `type` itself reads of a class, whatever the class's metaclass makes
# of the same names.
_TYPE_NAME = type.__dict__["__name__"]
_TYPE_FLAGS = type.__dict__["__flags__"]
# Py_TPFLAGS_HEAPTYPE: the class was made at run time (by a class statement,
# `type(...)`), not defined statically by Python or an extension.
_HEAP_TYPE = 1 << 9


def made_or_unmade(subject: str, make: Callable[..., str], *args: Any, **kwargs: Any) -> str:
    """The report that `make(*args, **kwargs)` makes, or where it cannot be
    made, the line of `unmade` that stands for the report of `subject`."""
    try:
        return make(*args, **kwargs)
    except KeyboardInterrupt:
        raise
    except BaseException as failure:
        return unmade(subject, failure) + "\n"


def _after_fork() -> None:
    """In the child of a fork: the works that the child's thread may wait
    for are let go of by the threads that ran them, which the child has
    not."""
    for work in _waited_for:
        for lock in (work.claimed, work.done):
            if lock.locked():
                lock.release()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork)
