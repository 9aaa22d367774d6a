"""Ctrl-C is an interrupt from the first line of a run: wherever it lands
while the command line reads its arguments (argparse's cleanup too, which
fails as it is interrupted) or loads the model, the run ends with the line of
an interrupted run and status 130; before any step is known, the line says
only that. An exception of the command line's own code is an internal error
all the same, an interrupt behind it or not.

Each part of the run is struck at every point in a process of its own under
a deadline (interrupt_points)."""

import argparse
import json
import subprocess
import sys
from pathlib import Path

import pytest

import kestrix.interpreter.command_line.run as cli
from kestrix.interpreter.command_line.reporting import REPORT_REQUEST

from .cli_run import ENV, MODELS

ROOT = Path(__file__).resolve().parents[2]
GOOD = MODELS / "good.py"
DOES_NOT_LOAD = MODELS / "does_not_load.py"
# Seconds for a few hundred runs in one process, which take a few seconds.
DEADLINE = 300


def struck(part, *args):
    """What the run with `args` ended with, whole and struck at each point of
    `part` (see interrupt_points)."""
    done = subprocess.run([sys.executable, "-m", "tests.robustness.interrupt_points", part, *map(str, args)],
                          cwd=ROOT, capture_output=True, text=True, env=ENV, timeout=DEADLINE)
    assert done.returncode == 0, done.stderr
    found = json.loads(done.stdout)
    return found["whole"], {int(point): ended for point, ended in found["struck"].items()}


def faults(whole, points, endings):
    """The points whose run did not end as interrupted: status 130, what the
    whole run writes up to where it was struck, then one of the `endings`.
    Each ending is met."""
    wrong = []
    met = set()
    for point, (status, out, err) in points.items():
        ending = next((ending for ending in endings if err.endswith(ending)), None)
        met.add(ending)
        before = err[:len(err) - len(ending or "")]
        if status != 130 or ending is None or not whole[1].startswith(out) or not whole[2].startswith(before):
            wrong.append((point, status, out[-200:], err[-400:]))
    return wrong + [f"no point ends with {ending!r}" for ending in set(endings) - met]


def test_ctrl_c_as_the_run_begins_says_it_was_interrupted():
    whole, points = struck("main", GOOD)
    assert whole[0] == 0
    assert points == {1: [130, "", "error: interrupted\n"]}


@pytest.mark.parametrize("args, status", [
    ([GOOD, "step", "--metadata"], 0),
    (["--metadata", "--unknown", GOOD], 2),  # argparse's usage and error, on standard error
    (["--help"], 0),  # the help, on standard output
], ids=["model-name-option", "unknown-option", "help"])
def test_ctrl_c_at_each_call_into_argparse_ends_the_run_as_interrupted(args, status):
    whole, points = struck("argparse", *args)
    assert whole[0] == status and points
    assert faults(whole, points, ["error: interrupted while reading the arguments\n"]) == []


@pytest.mark.parametrize("model, whole_status, steps", [
    (GOOD, 0, ["loading"]),
    # Its report is made in a thread of its own, while the run waits.
    (DOES_NOT_LOAD, 2, ["loading", "reporting on"]),
    ("exits.py", 2, ["loading"]),
    ("missing.py", 2, ["loading"]),
], ids=["loads", "raises", "exits", "missing"])
def test_ctrl_c_at_each_point_of_loading_ends_the_run_as_interrupted(model, whole_status, steps, tmp_path):
    if model == "exits.py":
        model = tmp_path / model
        model.write_text("import sys\n\nprint('leaving')\nsys.exit(3)\n")
    elif model == "missing.py":
        model = tmp_path / model
    whole, points = struck("loading", model)
    assert whole[0] == whole_status and points
    assert faults(whole, points, [f"error: interrupted while {step} {model}\n" for step in steps]) == []


def _raising_in_the_command_line(monkeypatch):
    # Its code is the command line's: its frame names the module's file.
    namespace = {}
    exec(compile("def broken(path):\n"
                 "    try:\n"
                 "        raise KeyboardInterrupt\n"
                 "    except KeyboardInterrupt:\n"
                 "        raise RuntimeError('checking broke')\n", cli.__file__, "exec"), namespace)
    monkeypatch.setattr(cli, "model_path_problem", namespace["broken"])
    return "RuntimeError: checking broke"


def _raising_in_argparse(monkeypatch):
    def parser():
        parser = argparse.ArgumentParser()
        parser.add_argument("rest", nargs=argparse.REMAINDER)  # which intermixed parsing refuses
        return parser

    monkeypatch.setattr(cli, "_argument_parser", parser)
    return "TypeError: parse_intermixed_args: positional arg with nargs=..."


@pytest.mark.parametrize("fault", [_raising_in_the_command_line, _raising_in_argparse],
                         ids=["command-line-after-an-interrupt", "argparse-uninterrupted"])
def test_a_fault_of_the_command_lines_own_is_an_internal_error_whatever_its_context(fault, monkeypatch, capsys):
    # An interrupt it was raised while handling makes no interrupt of it
    # outside argparse; argparse's own exception, no interrupt behind it, is
    # the command line's fault.
    last_line = fault(monkeypatch)
    assert cli.main([str(GOOD)]) == 3
    err = capsys.readouterr().err
    assert err.startswith("Traceback (most recent call last):\n")
    assert err.endswith(f"{last_line}\n{REPORT_REQUEST}\n")
