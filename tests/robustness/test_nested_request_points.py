"""A request that a signal handler makes of the program whose request it
interrupted, at each point of that request.

The handler runs wherever the signal lands: while the running request
registers a dataclass and an enum for the first time, inside the enum's own
`__members__` and its iteration, as it builds a refusal. The nested request sees the
running one's work, and the running one sees the nested one's: a class or an
enum that the nested request registered is the same class to the running
request, never a second of its name. The nested request's work is kept or
undone with the running one, and a nested request that is refused leaves the
running one to go on.
"""

import signal

import pytest

from kestrix.program import Program

from . import models_timer as mt
from .counted_points import count_points, run_at
from .test_undo_oracle import state
from .timer_raises import _compiled, _listing


class _Nested:
    """A SIGALRM handler that makes `request` of the program under test, and
    keeps what it gave or the refusal it raised, and whether a request of the
    program was under way (the signal may land before one begins)."""

    def __init__(self, request):
        self.request = request
        self.prog = None
        self.outcome = None
        self.nested = None

    def __call__(self, signum, frame):
        self.nested = self.prog._gate.depth > 0
        try:
            self.outcome = self.request(self.prog)
        except ValueError as refusal:
            self.outcome = refusal


@pytest.fixture
def nested_handler():
    """Sets a nested request's handler of SIGALRM for the test; what was set
    before is put back."""
    def set_handler(request):
        handler = _Nested(request)
        signal.signal(signal.SIGALRM, handler)
        return handler

    previous = signal.getsignal(signal.SIGALRM)
    try:
        yield set_handler
    finally:
        signal.signal(signal.SIGALRM, previous)


def _attempt(request, prog):
    """What `request` gives on `prog`, or the refusal it raises."""
    try:
        return request(prog)
    except ValueError as refusal:
        return refusal


def _points(request):
    """Every point of `_attempt(request, ...)` on a fresh program, the state
    warmed first."""
    for _ in range(2):
        _attempt(request, Program())
    prog = Program()
    return range(1, count_points(lambda: _attempt(request, prog)) + 1)


def _run_at(handler, request, point):
    """`request` on a fresh program, with SIGALRM raised at `point`: whether
    the hook fired there, and what the request gave or raised."""
    handler.prog, handler.outcome, handler.nested = Program(), None, None
    hook, result, error = run_at(lambda: _attempt(request, handler.prog), point)
    return hook.fired, result if error is None else error


def test_a_class_and_an_enum_a_nested_request_registers_are_the_ones_the_running_request_meets(nested_handler):
    # `packs` and `weighs` both meet the dataclass Crate and the enum Mode
    # first in their bodies.
    handler = nested_handler(lambda prog: prog.compile(mt.weighs))
    reference = _compiled(mt.weighs, mt.packs)
    both, described = _listing(reference), state(reference)["data_model"]
    for point in _points(lambda prog: prog.compile(mt.packs)):
        fired, outcome = _run_at(handler, lambda prog: prog.compile(mt.packs), point)
        assert fired, point
        assert outcome == ["packs$Int"], (point, outcome)
        assert handler.outcome == ["weighs$Int"], (point, handler.outcome)
        assert _listing(handler.prog) == both, point
        # What the backend is told: one enum Mode and one class Crate.
        assert state(handler.prog)["data_model"] == described, point
        # The program goes on, and a request refused after both undoes only itself.
        with pytest.raises(ValueError):
            handler.prog.compile(mt.refused)
        assert _listing(handler.prog) == both, point


def test_a_nested_requests_work_is_undone_with_the_request_it_interrupted(nested_handler):
    handler = nested_handler(lambda prog: prog.compile(mt.weighs))
    fresh = state(Program())
    kept = state(_compiled(mt.weighs))
    done_inside = 0
    for point in _points(lambda prog: prog.compile(mt.packs, mt.refused)):
        fired, outcome = _run_at(handler, lambda prog: prog.compile(mt.packs, mt.refused), point)
        assert fired, point
        assert type(outcome) is ValueError and "refused$Int" in str(outcome), (point, outcome)
        if handler.nested:
            # Done, or refused for the function the running request queued,
            # which the nested request compiles with its own.
            assert handler.outcome == ["weighs$Int"] or "refused$Int" in str(handler.outcome), point
            done_inside += handler.outcome == ["weighs$Int"]
            assert state(handler.prog) == fresh, point
        else:
            assert handler.outcome == ["weighs$Int"], point
            assert state(handler.prog) == kept, point
        handler.prog.compile(mt.packs, mt.weighs)
        assert _listing(handler.prog) == _listing(_compiled(mt.weighs, mt.packs)), point
    assert done_inside > 0


def test_a_refused_nested_request_leaves_the_running_one_to_go_on(nested_handler):
    handler = nested_handler(lambda prog: prog.compile(mt.weighs, mt.refused))
    alone = state(_compiled(mt.packs))
    for point in _points(lambda prog: prog.compile(mt.packs)):
        fired, outcome = _run_at(handler, lambda prog: prog.compile(mt.packs), point)
        assert fired, point
        assert outcome == ["packs$Int"], (point, outcome)
        assert type(handler.outcome) is ValueError, (point, handler.outcome)
        assert state(handler.prog) == alone, point
