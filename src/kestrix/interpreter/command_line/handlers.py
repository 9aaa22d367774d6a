"""Telling what a signal's handler raised from what the code that a step of
the run called raised.

A handler that the model's code sets runs wherever its signal lands, in the
middle of any step: what it raises (a time limit's `TimeoutError`, an exception
of the model's own, `SystemExit`) ends the run, whatever the step makes of the
same exception raised by the code it called (an attribute read of the model
that raises is no function, an `OSError` of a write is output that cannot be
written). Python calls a handler as a function of its own, so what the handler
raises passes through the handler's frame on its way out: an exception is a
handler's when its traceback holds a frame that runs a function of a handler
Python has for a signal, now or when the run began (a handler may set another
one, or the default, before it raises). A handler's functions are those Python
runs when it calls the handler: the handler itself, or what it holds or wraps
(a method's function, a class's `__call__`, a wrapper's `__wrapped__`). A
frame runs one of them when it runs that very function, not another function
of the same code. Code between the handler and the step may have raised
another exception from it, or while handling it: the handler's exception is
found along the chain and ends the run in its place, as it was raised.

Nothing here is changed for the model to see: the handlers are only read.
"""

from __future__ import annotations

import functools
import inspect
import signal
import types
from typing import Any


_NOTHING = object()


def _functions_of(handler: Any) -> list[types.FunctionType]:
    """The functions of Python code that run when Python calls `handler`, read
    without running any code of the model: a function itself, the function of
    a method or of a `functools.partial`, the `__call__` of an object's class
    (a function, or a `staticmethod`, `classmethod`, `partial` or
    `partialmethod` of one), and what a wrapper names as the function it wraps
    (`__wrapped__`, as `functools.wraps` and `functools.lru_cache` leave it).
    None of them for a handler of C code, `SIG_DFL` or `SIG_IGN`."""
    functions = []
    seen: set[int] = set()
    pending = [handler]
    while pending:
        called = pending.pop()
        # None for a handler set outside Python; `SIG_DFL` and `SIG_IGN` run no Python code.
        if called is None or type(called) is signal.Handlers or id(called) in seen:
            continue
        seen.add(id(called))
        kind = type(called)
        if issubclass(kind, types.FunctionType):
            functions.append(called)
        elif issubclass(kind, types.MethodType):
            pending.append(called.__func__)
        # The function that Python calls, whatever a subclass shows as
        # `__func__` or `func`.
        elif issubclass(kind, staticmethod):
            pending.append(staticmethod.__func__.__get__(called))
        elif issubclass(kind, classmethod):
            pending.append(classmethod.__func__.__get__(called))
        elif issubclass(kind, functools.partial):
            pending.append(functools.partial.func.__get__(called))
        elif issubclass(kind, functools.partialmethod):
            pending.append(inspect.getattr_static(called, "func", None))
        else:
            pending.append(inspect.getattr_static(kind, "__call__", None))
        wrapped = inspect.getattr_static(called, "__wrapped__", None)
        if wrapped is not None:
            pending.append(wrapped)
    return functions


def _handler_functions() -> list[types.FunctionType]:
    functions = []
    for signum in signal.valid_signals():
        try:
            handler = signal.getsignal(signum)
        except ValueError:  # a number the platform lists but Python does not handle
            continue
        functions += _functions_of(handler)
    return functions


_functions_at_start: list[types.FunctionType] = []


def remember_handlers() -> None:
    """Reads the handlers the model has set, once it has loaded."""
    _functions_at_start.extend(_handler_functions())


def _runs(frame: types.FrameType, function: types.FunctionType) -> bool:
    """`frame` runs `function`, not merely another function of its code (two
    wrappers that one decorator made around two functions): it runs that code,
    and reads each free variable from the function's own cell, whose value it
    shows. Functions of one code whose cells hold the same values are not told
    apart."""
    if frame.f_code is not function.__code__:
        return False
    cells = function.__closure__ or ()
    if not cells:
        return True
    values = frame.f_locals
    for name, cell in zip(frame.f_code.co_freevars, cells):
        try:
            value = cell.cell_contents
        except ValueError:  # a cell without a value, which the frame shows as no variable
            value = _NOTHING
        if values.get(name, _NOTHING) is not value:
            return False
    return True


def _passed_through(exc: BaseException, functions: list[types.FunctionType]) -> bool:
    tb = exc.__traceback__
    while tb is not None:
        if any(_runs(tb.tb_frame, function) for function in functions):
            return True
        tb = tb.tb_next
    return False


def handlers_exception(exc: BaseException) -> BaseException | None:
    """The exception that a signal's handler raised (or let through), which
    `exc` is, or was raised from or while handling (code on its way may have
    taken it for an answer of its own and raised another); None when there is
    none."""
    functions = _functions_at_start + _handler_functions()
    seen: set[int] = set()
    pending = [exc]
    while pending:
        current = pending.pop()
        if current is None or id(current) in seen:
            continue
        seen.add(id(current))
        if _passed_through(current, functions):
            return current
        pending += [current.__context__, current.__cause__]  # the cause first
    return None


def pass_on_a_handlers(exc: BaseException) -> None:
    """Raises the exception of a signal's handler behind `exc`, if there is
    one: a step that takes an exception of the code it calls for an answer
    (no function, output that cannot be written, a refusal) calls this first,
    and the handler's exception ends the run instead, chained as it was
    raised (not to `exc`, which came after it)."""
    raised = handlers_exception(exc)
    if raised is not None:
        context = raised.__context__
        try:
            raise raised
        finally:
            raised.__context__ = context
