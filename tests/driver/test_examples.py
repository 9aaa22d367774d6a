import subprocess
from pathlib import Path

import pytest

from robustness.cli_run import COMMAND, ENV

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = sorted((ROOT / "examples").glob("*.py"))


@pytest.mark.parametrize("model", EXAMPLES, ids=lambda p: p.name)
def test_every_example_compiles_and_lists(model):
    result = subprocess.run([*COMMAND, str(model)], capture_output=True, text=True, cwd=ROOT, env=ENV)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("Instructions for function '")
    assert "Block 'entry':" in result.stdout
