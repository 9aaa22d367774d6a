"""CI runs the README's test command as a user's shell runs it."""

import os
import shutil
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def test_ci_runs_the_test_command_without_the_callers_python_settings(tmp_path):
    # .ci/run beside a scripts/test that tells the environment it was given.
    (tmp_path / ".ci").mkdir()
    shutil.copy2(ROOT / ".ci" / "run", tmp_path / ".ci" / "run")
    (tmp_path / "scripts").mkdir()
    test = tmp_path / "scripts" / "test"
    test.write_text('#!/usr/bin/env bash\nenv | cut -d= -f1 | sort\n')
    test.chmod(0o755)
    env = dict(os.environ, PYTHONUNBUFFERED="1", PYTHONDONTWRITEBYTECODE="1", PYTHONPATH="/nowhere",
               KX_KEPT="yes")
    result = subprocess.run([str(tmp_path / ".ci" / "run")], capture_output=True, text=True, env=env, cwd="/")
    assert result.returncode == 0, result.stderr
    names = result.stdout.split()
    assert [name for name in names if name.startswith("PYTHON")] == []
    assert "KX_KEPT" in names and "PATH" in names
