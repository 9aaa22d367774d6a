"""The compile-speed benchmark shows how far it is: one line a stage on
standard error, the tables alone on standard output."""

import os
import subprocess
import sys
from pathlib import Path

BENCH = Path(__file__).resolve().parents[2] / "bench" / "compile_speed.py"


def test_each_stage_is_announced_on_standard_error():
    env = dict(os.environ, SKBUILD_EDITABLE_VERBOSE="0")
    result = subprocess.run([sys.executable, str(BENCH), "--sizes", "2", "4", "--rounds", "2", "--repeat", "1"],
                            capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stderr
    assert result.stderr.splitlines() == [
        "compile_speed: stage 1 of 4: round 1 of 2, the model of 2 functions",
        "compile_speed: stage 2 of 4: round 1 of 2, the model of 4 functions",
        "compile_speed: stage 3 of 4: round 2 of 2, the model of 2 functions",
        "compile_speed: stage 4 of 4: round 2 of 2, the model of 4 functions",
    ]
    assert result.stdout.startswith("front end: intake, registration, compilation and hand-off")
