"""The command line never shows a traceback for a refusal; an internal error
is shown in full, with a request to report it."""

import pytest

import kestrix.interpreter.__main__ as cli
from kestrix.program import Program

from .cli_run import MODELS, run_cli


@pytest.mark.parametrize("model, first_line", [
    ("forward_reference.py", "TypeError: Unable to resolve a forward reference while inspecting Ledger: name "
                             "'Missing' is not defined."),
    ("broken_signature.py", "ValueError: Cannot read the signature of function 'step': unexpected object 42 in "
                            "__signature__ attribute"),
])
def test_refusals_print_their_text_and_notes_and_exit_1(model, first_line):
    result = run_cli(str(MODELS / model))
    assert result.returncode == 1
    assert result.stderr.startswith(first_line)
    assert "Traceback" not in result.stderr
    assert "the function is defined here" in result.stderr or "the class is defined here" in result.stderr
    assert result.stdout == ""


def test_internal_error_prints_the_traceback_and_a_report_request_and_exits_3(monkeypatch, capsys):
    def broken(self, *funcs):
        raise KeyError("internal")

    monkeypatch.setattr(Program, "compile", broken)
    assert cli.main([str(MODELS / "good.py")]) == 3
    err = capsys.readouterr().err
    assert err.startswith("Traceback (most recent call last):")
    assert "KeyError: 'internal'" in err
    assert err.rstrip().splitlines()[-1] == cli.REPORT_REQUEST


def test_internal_error_while_listing_exits_3(monkeypatch, capsys):
    def broken(self, name, include_details=True):
        raise RuntimeError("listing broke")

    monkeypatch.setattr(Program, "format_function_instructions", broken)
    assert cli.main([str(MODELS / "good.py")]) == 3
    captured = capsys.readouterr()
    assert captured.out == "" and captured.err.rstrip().splitlines()[-1] == cli.REPORT_REQUEST
