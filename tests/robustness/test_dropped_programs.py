"""A program that goes runs no Python code of the front end, so a time
limit that strikes while one goes reaches the caller.

Fresh programs holding generated equality and hashing modules are made and
compiled in a loop under a one-shot 2 ms limit (dropped_programs), in a process
of its own under a deadline of minutes: every run of the limit's handler
reaches the loop, and nothing is printed on standard error (Python prints
there an exception that it drops in code run as an object goes).
"""

import json
import subprocess
import sys
from pathlib import Path

from .cli_run import ENV

ROOT = Path(__file__).resolve().parents[2]
ROUNDS = 5000
DEADLINE = 600


def test_a_time_limit_that_strikes_while_programs_go_reaches_the_loop():
    done = subprocess.run([sys.executable, "-m", "tests.robustness.dropped_programs", str(ROUNDS)], cwd=ROOT,
                          capture_output=True, text=True, env=ENV, timeout=DEADLINE)
    assert done.returncode == 0, done.stderr
    found = json.loads(done.stdout)
    assert found["raised"] > 0, found
    assert found["other"] == [], found
    assert found["caught"] == found["raised"], (found, done.stderr[:2000])
    assert found["caught"] + found["compiled"] == ROUNDS, found
    assert done.stderr == ""
