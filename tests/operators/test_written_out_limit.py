"""The limit under which the followed-note tests run a function beside its
written-out form: it is CPU time, so a form that loops without end fails the
test, while a busy machine, which gives the process less of each second but
takes no more CPU time for the calls, does not."""

import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

from written_out import TooLong, cpu_time_limit

TESTS = Path(__file__).resolve().parents[1]

# A pop with an index written out as its steps, with the loop that appends the
# copy's items back never moving on: the form never ends.
NEVER_ENDS = textwrap.dedent("""
    import sys
    sys.path.insert(0, sys.argv[1])
    import written_out

    def original(xs):
        return xs.pop(0)

    def form(xs):
        item = xs[0]
        rest = xs.copy()
        xs.clear()
        k = 0
        while k < len(rest):
            if k != 0:
                xs.append(rest[k])
        return item

    written_out.CPU_TIME_LIMIT = 1.0
    try:
        written_out.assert_same_outcomes(original, form, [written_out.Arguments(([4, 5, 6],))])
    except AssertionError as failed:
        print(str(failed).splitlines()[0])
""")


def test_a_form_that_never_ends_fails_within_the_limit(tmp_path):
    # In a process of its own, under a deadline of minutes: a limit that did
    # not strike would leave that process running, not the suite. (A file, so
    # that the failure can show the form's source.)
    script = tmp_path / "never_ends.py"
    script.write_text(NEVER_ENDS)
    done = subprocess.run([sys.executable, str(script), str(TESTS)], capture_output=True, text=True, timeout=300)
    assert (done.returncode, done.stdout, done.stderr) == \
        (0, "runs on past 1.0 s of CPU time, at ([4, 5, 6],):\n", "")


def test_wall_time_the_process_spends_off_the_cpu_does_not_count():
    # Sleeping stands for a busy machine that runs other processes meanwhile.
    with cpu_time_limit(0.2):
        time.sleep(0.6)


def test_the_handler_and_the_timer_found_are_put_back():
    def handler(signum, frame):
        raise AssertionError("the timer found struck during the test")

    previous = signal.signal(signal.SIGPROF, handler)
    try:
        signal.setitimer(signal.ITIMER_PROF, 600)
        # A loop bounded by CPU time itself, so that a limit that did not
        # strike fails the test instead of hanging it.
        bound = time.process_time() + 60
        with pytest.raises(TooLong):
            with cpu_time_limit(0.05):
                while time.process_time() < bound:
                    pass
        left, interval = signal.getitimer(signal.ITIMER_PROF)
        assert signal.getsignal(signal.SIGPROF) is handler
        assert 590 < left < 600 and interval == 0
    finally:
        signal.setitimer(signal.ITIMER_PROF, 0)
        signal.signal(signal.SIGPROF, previous)
