"""The points of a call are counted, and struck, on the call alone: garbage
that the test left for the collector (an object with a finalizer, a weak
reference's callback, in a cycle) is freed before the call runs, not inside
it, where the code it runs would add events and move the points after it."""

import gc
import weakref

import pytest

from .counted_points import ActAt, count_points, run_with


def allocating():
    # Enough objects for the collector to run at least once during the call.
    return [[] for _ in range(5000)]


def noted():
    return None


class WithFinalizer:
    def __del__(self):
        noted()


def finalizer_in_a_cycle():
    item = WithFinalizer()
    item.me = item


class Holder:
    pass


def callback_of_a_cycle():
    item = Holder()
    item.me = item
    # A reference kept beyond the cycle, whose callback runs when the cycle is freed.
    Holder.kept = weakref.ref(item, lambda ref: noted())


class Recording(ActAt):
    """A hook that only keeps each event's function and kind, as run_at's hook
    runs (through run_with)."""

    def __init__(self):
        super().__init__(None)
        self.events = []

    def __call__(self, frame, event, arg):
        super().__call__(frame, event, arg)
        self.events.append((frame.f_code.co_name, event))


def recorded(call):
    hook, _, error = run_with(call, Recording())
    assert error is None
    return hook.events


@pytest.mark.parametrize("leave_garbage", [finalizer_in_a_cycle, callback_of_a_cycle])
def test_garbage_of_the_test_moves_no_point(leave_garbage):
    gc.collect()
    clean_count, clean_events = count_points(allocating), recorded(allocating)
    leave_garbage()
    assert count_points(allocating) == clean_count
    leave_garbage()
    assert recorded(allocating) == clean_events


def tiny():
    x = 1
    return x


def outer():
    return tiny() + len("ab")


# The events of `outer`: the profile hook sees the calls and returns of Python
# code and of C functions; the finer count, the calls, lines and returns of
# Python code.
COUNTS = {"profile hook": (False, 6), "lines": (True, 7)}


@pytest.mark.parametrize("count", list(COUNTS))
def test_a_count_is_the_events_of_the_call_alone(count):
    lines, events = COUNTS[count]
    assert count_points(outer, lines=lines) == events
