"""Signals raised at counted points of a call, not where a timer happens to
land.

The interpreter's profile hook sees each call and return of Python code and of
the C functions Python code calls, in the thread that set it. Those events are
the points where a call runs code that a signal's handler can interrupt, and
they come in the same order each time the same call runs on the same state.
So a call is run once under a hook that only counts them, and then once for
each chosen point, under a hook that raises a signal at that event: the
handler runs at the next line of Python code after it, which is where the
signal lands. A point is reached on any machine, however busy. A hook can
run another action at its point instead (handing the moment to another
thread, which looks at the process while this one waits there).

The hook takes itself off before it raises the signal, so the handler and
everything after it run unprofiled. Python runs signal handlers in the main
thread only: call these there.

A finer count (the `lines` of count_points and run_at) takes the events of a
trace function (sys.settrace) instead: each line of Python code is a point
of its own, a line of an `except` block too, where the exception being
handled becomes the context of what the handler raises; the calls of C
functions, which the profile hook sees, are no points there.

The collector is run to its end before each call is counted or struck: what
it would free of the test's own objects (an earlier call's program, an
exception and its frames) would otherwise be freed inside the call, at a
moment the allocations decide, and the code that freeing runs (a finalizer, a
weak reference's callback) would move the points after it.
"""

import gc
import signal
import sys


class ActAt:
    """A profile hook that calls `action()` at its `point`-th event (counting
    from 1), once it has taken itself off; `point` None only counts."""

    def __init__(self, point, action=None):
        self.point = point
        self.action = action
        self.seen = 0
        self.fired = False

    # How the hook is set and taken off.
    install = staticmethod(sys.setprofile)

    def __call__(self, frame, event, arg):
        self.seen += 1
        if self.seen == self.point:
            self.install(None)
            self.fired = True
            self.action()


class RaiseAt(ActAt):
    """A profile hook that raises `signum` in this process at its `point`-th
    event (counting from 1); `point` None only counts."""

    def __init__(self, point, signum=signal.SIGALRM):
        super().__init__(point, lambda: signal.raise_signal(signum))
        self.signum = signum


class RaiseAtLine(RaiseAt):
    """RaiseAt as a trace function: its events are the calls, lines,
    exceptions and returns of Python code that it traces."""

    install = staticmethod(sys.settrace)

    def __call__(self, frame, event, arg):
        super().__call__(frame, event, arg)
        return self  # traces the lines of the frame that it is called for


def run_at(call, point, signum=signal.SIGALRM, lines=False):
    """Calls `call()` with `signum` raised at its `point`-th event (of the
    finer count where `lines`). Returns the hook (its `fired` says whether the
    call reached that point), the call's result and the exception it raised
    (None for either where there is none)."""
    return run_with(call, (RaiseAtLine if lines else RaiseAt)(point, signum))


def act_at(call, point, action):
    """Calls `call()` with `action()` called at its `point`-th event; returns
    what run_at returns."""
    return run_with(call, ActAt(point, action))


def run_with(call, hook):
    gc.collect()
    try:
        hook.install(hook)
        result = call()
    except BaseException as error:  # the handler's own exception is what is measured
        return hook, None, error
    finally:
        hook.install(None)
    return hook, result, None


def count_points(call, lines=False):
    """How many events `call()` shows the profile hook (the trace function,
    where `lines`); the call must not raise."""
    hook = (RaiseAtLine if lines else RaiseAt)(None)
    gc.collect()
    try:
        hook.install(hook)
        call()
    finally:
        hook.install(None)
    # The profile hook's last event is the call that takes it off.
    return hook.seen - (0 if lines else 1)


def spread(total, most):
    """At most `most` points from 1 to `total`, evenly spread, first and last
    included; every point where there are no more than `most`."""
    if total <= most:
        return list(range(1, total + 1))
    step = (total - 1) / (most - 1)
    return sorted({1 + round(i * step) for i in range(most)})
