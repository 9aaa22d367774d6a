import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = sorted((ROOT / "examples").glob("*.py"))


@pytest.mark.parametrize("model", EXAMPLES, ids=lambda p: p.name)
def test_every_example_compiles_and_lists(model):
    env = dict(os.environ, SKBUILD_EDITABLE_VERBOSE="0")
    result = subprocess.run([sys.executable, "-m", "kestrix.interpreter", str(model)],
                            capture_output=True, text=True, cwd=ROOT, env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("Instructions for function '")
    assert "Block 'entry':" in result.stdout
