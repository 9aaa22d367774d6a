"""Signal handlers as a request leaves them, looked at from counted points of
cold requests: run as a script in a process of its own.

`python -m tests.robustness.untouched_points CHECK KIND` makes requests of
the kind KIND (cold_requests.KINDS: each reads its function's text for the
first time), counts the events of one of them on a warmed process, and then,
for each point (at most MOST, evenly spread), makes a new cold request of
that kind in which the check CHECK acts at that point. It prints one JSON
object: the number of points counted and struck, the points where the hook
did not fire, the points where the check found something wrong (by what it
found), and the outcome of a quiet request (what the pytest side checks is
the right one).

The program's own handlers, set before any request: SIGALRM (raised at the
points), SIGTERM, SIGUSR1, SIGUSR2 ignored, SIGINT Python's own. The checks:

- `getsignal`: SIGALRM's handler looks up every one of them, itself
  included, and finds what the program set; the request gives what a quiet
  one gives; afterwards every signal has the program's handler.
- `unittest`: `unittest.installHandler()` with a registered result, and
  SIGINT at the point: the result is marked to stop, no KeyboardInterrupt is
  raised, the request gives what a quiet one gives.
- `kept`: a one-shot time limit on SIGALRM turns itself off (SIG_IGN) and
  keeps what `signal.signal` returned; armed again with it after the request,
  its next signal runs it.
- `chained`: SIGUSR1's handler sets a SIGTERM handler that chains to the one
  `signal.signal` returned; after the request a SIGTERM runs both, the
  program's own one included.
- `thread`: another thread reads the handlers of the program's signals
  without pause (under a switch interval of a microsecond), and once at the
  point, while the main thread waits there: it never finds one the program
  did not set.
- `raises-<class>`: SIGALRM's handler raises an exception of the class
  (one of the test's own, TimeoutError, KeyboardInterrupt, SystemExit; or
  SIGINT with Python's own handler): it reaches the request's caller as
  itself, and the program compiles a later request as a program that made
  only that one does (or one that made the interrupted request first, where
  the signal landed after its work was done).
"""

import importlib
import json
import signal
import sys
import tempfile
import threading
import unittest
import unittest.signals

from kestrix.program import Program

from .cold_requests import KINDS, ColdRequests, listing, quiet_listing
from .counted_points import act_at, count_points, run_at, spread

MOST = 300


def _on_alarm(signum, frame):
    pass


def _on_term(signum, frame):
    TERMS.append(signum)


def _on_usr1(signum, frame):
    pass


TERMS = []
# The program's own handlers, by signal.
OWN = {
    signal.SIGALRM: _on_alarm,
    signal.SIGTERM: _on_term,
    signal.SIGUSR1: _on_usr1,
    signal.SIGUSR2: signal.SIG_IGN,
    signal.SIGINT: signal.default_int_handler,
}


def _set_own():
    for signum, handler in OWN.items():
        signal.signal(signum, handler)


def _not_own():
    """The program's signals whose handler is not the program's own."""
    return [signal.Signals(s).name for s, handler in OWN.items() if signal.getsignal(s) is not handler]


class Found:
    """What a check found, point by point."""

    def __init__(self, total):
        self.result = {"points": total, "struck": 0, "missed": [], "wrong": {}}

    def wrong(self, what, point):
        self.result["wrong"].setdefault(what, []).append(point)


def _described(error):
    return None if error is None else f"{type(error).__name__}: {error}"


def check_getsignal(cold, point, expected, found):
    seen = {}

    def looks(signum, frame):
        seen["not own"] = _not_own()

    prog = Program()
    signal.signal(signal.SIGALRM, looks)
    OWN[signal.SIGALRM] = looks
    try:
        hook, result, error = run_at(lambda: cold.request(prog), point)
        if hook.fired:
            if "not own" not in seen:
                found.wrong("the handler did not run", point)
            for name in seen.get("not own", []):
                found.wrong(f"its handler found another for {name}", point)
            if error is not None or result != expected:
                found.wrong(f"the request gave another outcome: {_described(error) or result}", point)
            for name in _not_own():
                found.wrong(f"{name} had another handler afterwards", point)
    finally:
        OWN[signal.SIGALRM] = _on_alarm
        signal.signal(signal.SIGALRM, _on_alarm)
    return hook


def check_unittest(cold, point, expected, found):
    # A run of its own for each point, as each `python -m unittest -c` starts
    # with no handler installed: one Ctrl-C marks it to stop, a second one
    # stops it with KeyboardInterrupt.
    importlib.reload(unittest.signals)
    run = unittest.TestResult()
    unittest.installHandler()
    unittest.registerResult(run)
    prog = Program()
    try:
        hook, result, error = run_at(lambda: cold.request(prog), point, signal.SIGINT)
    finally:
        unittest.removeResult(run)
        unittest.removeHandler()
    if hook.fired:
        if isinstance(error, KeyboardInterrupt):
            found.wrong("KeyboardInterrupt", point)
        elif error is not None or result != expected:
            found.wrong(f"the request gave another outcome: {_described(error) or result}", point)
        if not run.shouldStop:
            found.wrong("the result was not marked to stop", point)
    return hook


class OneShot:
    """A time limit that turns itself off when it strikes, keeping the
    handler that `signal.signal` returned to arm it again."""

    def __init__(self):
        self.struck = 0
        self.kept = None

    def __call__(self, signum, frame):
        self.struck += 1
        self.kept = signal.signal(signal.SIGALRM, signal.SIG_IGN)


def check_kept(cold, point, expected, found):
    limit = OneShot()
    prog = Program()
    signal.signal(signal.SIGALRM, limit)
    try:
        hook, result, error = run_at(lambda: cold.request(prog), point)
        if hook.fired:
            if error is not None or result != expected:
                found.wrong(f"the request gave another outcome: {_described(error) or result}", point)
            if signal.getsignal(signal.SIGALRM) is not signal.SIG_IGN:
                found.wrong("the limit did not stay off after the request", point)
            if limit.struck != 1:
                found.wrong(f"the limit struck {limit.struck} times at its signal", point)
            else:
                if limit.kept is not limit:
                    found.wrong("signal.signal returned another handler than the limit", point)
                # Armed again with what it kept, for the next piece of work.
                signal.signal(signal.SIGALRM, limit.kept)
                signal.raise_signal(signal.SIGALRM)
                if limit.struck != 2:
                    found.wrong("the limit armed again with what it kept did not strike", point)
    finally:
        signal.signal(signal.SIGALRM, _on_alarm)
    return hook


def check_chained(cold, point, expected, found):
    chained, previous = [], []

    def chained_term(signum, frame):
        chained.append(signum)
        if callable(previous[0]):
            previous[0](signum, frame)

    def chain(signum, frame):
        previous.append(signal.signal(signal.SIGTERM, chained_term))

    prog = Program()
    signal.signal(signal.SIGUSR1, chain)
    try:
        hook, result, error = run_at(lambda: cold.request(prog), point, signal.SIGUSR1)
        if hook.fired:
            if error is not None or result != expected:
                found.wrong(f"the request gave another outcome: {_described(error) or result}", point)
            if signal.getsignal(signal.SIGTERM) is not chained_term:
                found.wrong("the chained SIGTERM handler was not in place after the request", point)
            del TERMS[:]
            signal.raise_signal(signal.SIGTERM)
            if chained != [signal.SIGTERM]:
                found.wrong("the chained SIGTERM handler did not run", point)
            if TERMS != [signal.SIGTERM]:
                found.wrong("the program's own SIGTERM handler was not reached", point)
    finally:
        signal.signal(signal.SIGUSR1, _on_usr1)
        signal.signal(signal.SIGTERM, _on_term)
    return hook


class Reader:
    """Another thread that reads the handlers of the program's signals, all
    the time and once when the main thread asks at a point (while it waits
    there)."""

    def __init__(self):
        self.asked, self.answered, self.stop = threading.Event(), threading.Event(), threading.Event()
        self.answer = None
        self.reads = 0
        self.not_own = {}
        self.thread = threading.Thread(target=self.run)

    def run(self):
        while not self.stop.is_set():
            asked = self.asked.is_set()  # before the read, so that an answer is read at the point
            found = _not_own()
            self.reads += 1
            for name in found:
                self.not_own[name] = self.not_own.get(name, 0) + 1
            if asked:
                self.asked.clear()
                self.answer = found
                self.answered.set()

    def at_point(self):
        self.answered.clear()
        self.asked.set()
        self.answered.wait()


def check_thread(cold, point, expected, found, reader):
    reader.answer = None
    prog = Program()
    hook, result, error = act_at(lambda: cold.request(prog), point, reader.at_point)
    if hook.fired:
        if reader.answer is None:
            found.wrong("the thread did not answer", point)
        for name in reader.answer or []:
            found.wrong(f"the thread found another handler for {name} at the point", point)
        if error is not None or result != expected:
            found.wrong(f"the request gave another outcome: {_described(error) or result}", point)
    return hook


class Deadline(Exception):
    """A time limit's own exception, of no class the front end knows."""


RAISED = {
    "raises-own": Deadline,
    "raises-timeout": TimeoutError,
    "raises-interrupt": KeyboardInterrupt,
    "raises-exit": SystemExit,
    # Python's own Ctrl-C handler on SIGINT.
    "raises-ctrl-c": None,
}


def check_raises(error_class, cold, point, found, quiet):
    raised = []

    if error_class is None:
        # Python's own Ctrl-C handler, which raises KeyboardInterrupt.
        signum = signal.SIGINT

        def raising(signum, frame):
            try:
                signal.default_int_handler(signum, frame)
            except KeyboardInterrupt as interrupt:
                raised.append(interrupt)
                raise
    else:
        signum = signal.SIGALRM

        def raising(signum, frame):
            raised.append(error_class(f"from the handler of {signum}"))
            raise raised[-1]

    # Looked up by the handler only after it is set; the handler of SIGINT is
    # Python's own as it is set, and the check of what reached the caller
    # needs the very exception it raised.
    previous = signal.signal(signum, raising)
    prog = Program()
    try:
        hook, result, error = run_at(lambda: cold.request(prog), point, signum)
    finally:
        signal.signal(signum, previous)
    if not hook.fired:
        return hook
    if not raised:
        found.wrong("the handler did not run", point)
    elif error is None:
        found.wrong("the handler's exception was lost", point)
    elif error is not raised[0]:
        found.wrong(f"another exception reached the caller: {_described(error)}", point)
    # What a program that made only the later request has, or one that made
    # the interrupted request whole first.
    expected = [quiet(cold), _given_first(cold)]
    try:
        cold.later(prog)
        if listing(prog) not in expected:
            found.wrong("the program then compiled another listing", point)
    except Exception as exc:  # noqa: BLE001 -- a program left broken is what is looked for
        found.wrong(f"the program then refused a later request: {_described(exc)}", point)
    return hook


def _given_first(cold):
    prog = Program()
    cold.request(prog)
    cold.later(prog)
    return listing(prog)


def run(check, kind):
    _set_own()
    with tempfile.TemporaryDirectory() as folder:
        requests = ColdRequests(folder)
        make = requests.maker(kind)
        # Warmed: what the first requests of a process build once (the
        # host's tables, the modules a read imports) is built before the
        # points are counted.
        for _ in range(2):
            make().request(Program())
        quiet = make().request(Program())
        # Counted as each check makes its request: the program made before.
        cold, prog = make(), Program()
        total = count_points(lambda: cold.request(prog))
        found = Found(total)
        found.result["quiet"] = quiet
        reader = None
        if check == "thread":
            sys.setswitchinterval(1e-6)
            reader = Reader()
            reader.thread.start()
        try:
            for point in spread(total, MOST):
                cold = make()
                if check == "thread":
                    hook = check_thread(cold, point, quiet, found, reader)
                elif check.startswith("raises-"):
                    hook = check_raises(RAISED[check], cold, point, found, quiet_listing)
                else:
                    hook = CHECKS[check](cold, point, quiet, found)
                if hook.fired:
                    found.result["struck"] += 1
                else:
                    found.result["missed"].append(point)
        finally:
            if reader is not None:
                reader.stop.set()
                reader.thread.join()
        if reader is not None:
            found.result["thread reads"] = reader.reads
            for name, count in reader.not_own.items():
                found.result["wrong"][f"the thread found another handler for {name} ({count} reads)"] = []
        for name in _not_own():
            found.wrong(f"{name} had another handler at the end", 0)
    return found.result


CHECKS = {
    "getsignal": check_getsignal,
    "unittest": check_unittest,
    "kept": check_kept,
    "chained": check_chained,
}
ALL_CHECKS = [*CHECKS, "thread", *RAISED]

if __name__ == "__main__":
    check, kind = sys.argv[1:]
    assert check in ALL_CHECKS and kind in KINDS, sys.argv[1:]
    print(json.dumps(run(check, kind)))
