"""Fixtures shared by the test folders."""

import signal

import pytest

import kestrix.interpreter._native

# An object of the extension still alive when the suite's process exits is
# reported: the suite drops every program it makes.
kestrix.interpreter._native._report_leaks_at_exit(True)


@pytest.fixture
def refused():
    """Compiles entry functions in a program of their own and returns the
    ValueError that refuses them (its last note is the documentation note
    Program adds)."""
    from kestrix.program import Program

    def refuse(*entries):
        with pytest.raises(ValueError) as info:
            Program().compile(*entries)
        return info.value

    return refuse


@pytest.fixture
def sigint_raises():
    """Python's own SIGINT handler for the test's duration, so that an interrupt
    of the main thread (`_thread.interrupt_main()`, SIGINT sent to this process)
    raises KeyboardInterrupt however the test run was started: a run started in
    the background of a shell script inherits SIGINT ignored, and then Python
    installs no handler of its own and such an interrupt does nothing. What was
    there before is put back afterwards."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield
    finally:
        if previous is not None:  # None: a handler that Python did not install, which it cannot put back
            signal.signal(signal.SIGINT, previous)
