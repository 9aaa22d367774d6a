"""Telling what a signal's handler raised from what the code that a step of
the run called raised.

A handler that the model's code sets runs wherever its signal lands, in the
middle of any step: what it raises (a time limit's `TimeoutError`, an exception
of the model's own, `SystemExit`) ends the run, whatever the step makes of the
same exception raised by the code it called (an attribute read of the model
that raises is no function, an `OSError` of a write is output that cannot be
written). Python calls a handler as a function of its own, so what the handler
raises passes through the handler's frame on its way out: an exception is a
handler's when its traceback holds a frame that runs the code of a handler
Python has for a signal, now or when the run began (a handler may set another
one, or the default, before it raises). Code between the handler and the step
may have raised another exception from it, or while handling it: the handler's
exception is found along the chain and ends the run in its place.

Nothing here is changed for the model to see: the handlers are only read.
"""

from __future__ import annotations

import functools
import inspect
import signal
import types
from typing import Any


def _code_of(handler: Any) -> types.CodeType | None:
    """The code Python runs when it calls `handler` (a function, a method, a
    `functools.partial` of one, an object of a class with `__call__`), read
    without running any code of the model; None for a handler of C code or
    `SIG_DFL` and `SIG_IGN`."""
    if handler is None or type(handler) is signal.Handlers:  # set outside Python, `SIG_DFL` or `SIG_IGN`
        return None
    while issubclass(type(handler), functools.partial):
        handler = handler.func
    if issubclass(type(handler), types.MethodType):
        handler = handler.__func__
    if not issubclass(type(handler), types.FunctionType):
        handler = inspect.getattr_static(type(handler), "__call__", None)
    return handler.__code__ if issubclass(type(handler), types.FunctionType) else None


def _handler_codes() -> set[types.CodeType]:
    codes = set()
    for signum in signal.valid_signals():
        try:
            handler = signal.getsignal(signum)
        except ValueError:  # a number the platform lists but Python does not handle
            continue
        code = _code_of(handler)
        if code is not None:
            codes.add(code)
    return codes


_codes_at_start: set[types.CodeType] = set()


def remember_handlers() -> None:
    """Reads the handlers the model has set, once it has loaded."""
    _codes_at_start.update(_handler_codes())


def _passed_through(exc: BaseException, codes: set[types.CodeType]) -> bool:
    tb = exc.__traceback__
    while tb is not None:
        if tb.tb_frame.f_code in codes:
            return True
        tb = tb.tb_next
    return False


def handlers_exception(exc: BaseException) -> BaseException | None:
    """The exception that a signal's handler raised (or let through), which
    `exc` is, or was raised from or while handling (code on its way may have
    taken it for an answer of its own and raised another); None when there is
    none."""
    codes = _codes_at_start | _handler_codes()
    seen: set[int] = set()
    pending = [exc]
    while pending:
        current = pending.pop()
        if current is None or id(current) in seen:
            continue
        seen.add(id(current))
        if _passed_through(current, codes):
            return current
        pending += [current.__context__, current.__cause__]  # the cause first
    return None


def pass_on_a_handlers(exc: BaseException) -> None:
    """Raises the exception of a signal's handler behind `exc`, if there is
    one: a step that takes an exception of the code it calls for an answer
    (no function, output that cannot be written, a refusal) calls this first,
    and the handler's exception ends the run instead."""
    raised = handlers_exception(exc)
    if raised is not None:
        raise raised
