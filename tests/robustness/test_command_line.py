"""The command line never shows a traceback for a refusal; an internal error
is shown in full, with a request to report it."""

import textwrap
from pathlib import Path

import pytest

import kestrix.interpreter.command_line.run as cli
from kestrix.interpreter.command_line.reporting import REPORT_REQUEST
import kestrix.program as program_module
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
    assert err.rstrip().splitlines()[-1] == REPORT_REQUEST


def test_internal_error_while_listing_exits_3(monkeypatch, capsys):
    def broken(self, name, include_details=True):
        raise RuntimeError("listing broke")

    monkeypatch.setattr(Program, "format_function_instructions", broken)
    assert cli.main([str(MODELS / "good.py")]) == 3
    captured = capsys.readouterr()
    assert captured.out == "" and captured.err.rstrip().splitlines()[-1] == REPORT_REQUEST


FRONT_END_FILE = str(Path(program_module.__file__).resolve())


def code_in(filename, source, **names):
    """The functions of `source`, as if `filename` defined them: their frames
    name that file."""
    namespace = dict(names)
    exec(compile(source, filename, "exec"), namespace)
    return namespace


@pytest.mark.parametrize("model_code, status", [
    # The front end calls the model's code, which raises: the model's.
    ("def touch():\n    raise RuntimeError('touched')\n", 1),
    # The model's code calls back into the front end, which raises there: the front end's.
    ("def touch():\n    return front_end_fault()\n", 3),
    # No model code at all: the front end calls the standard library, which raises.
    (None, 3),
], ids=["model raises", "front end raises after model code", "library called by the front end raises"])
def test_an_exception_is_the_models_when_the_model_code_the_compiler_called_raised_it(model_code, status, monkeypatch,
                                                                                      capsys, tmp_path):
    front_end = code_in(FRONT_END_FILE, "def front_end_fault():\n    return {}['missing']\n"
                                        "def library_fault():\n    return textwrap.indent(None, '  ')\n",
                        textwrap=textwrap)
    if model_code is None:
        reach = front_end["library_fault"]
    else:
        model = tmp_path / "touchy.py"
        model.write_text(model_code)
        reach = code_in(str(model), model_code, front_end_fault=front_end["front_end_fault"])["touch"]
    compile_ = code_in(FRONT_END_FILE, "def compile(self, *funcs):\n    return reach()\n", reach=reach)["compile"]
    monkeypatch.setattr(Program, "compile", compile_)
    assert cli.main([str(MODELS / "good.py")]) == status
    err = capsys.readouterr().err
    if status == 1:
        assert err == (
            f"In function 'step' ({MODELS / 'good.py'}): the model's own code raised an exception while it was "
            "compiled:\n"
            "Traceback (most recent call last):\n"
            f'  File "{tmp_path / "touchy.py"}", line 2, in touch\n'
            "    raise RuntimeError('touched')\n"
            "RuntimeError: touched\n"
            f"{MODELS / 'good.py'}: 0 functions compiled, 1 function refused, 0 functions not compiled because "
            "they use a refused function or class\n")
    else:
        assert err.startswith("Traceback (most recent call last):")
        assert err.rstrip().splitlines()[-1] == REPORT_REQUEST


def test_called_as_a_function_the_command_line_freezes_nothing_of_its_caller(capsys):
    # Run as a program it freezes what it holds as it goes (the process is its
    # own); a caller's process is left as it was.
    import gc

    frozen = gc.get_freeze_count()
    assert cli.main([str(MODELS / "good.py")]) == 0
    assert "Instructions for function" in capsys.readouterr().out
    assert gc.get_freeze_count() == frozen
