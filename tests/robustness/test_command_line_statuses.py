"""What the command line could not do is one line on standard error and a
status of its own: a model that exits while loading, an interrupt, a model
path that cannot be read, listings that cannot be written, a file Python
cannot import as a model, names that are no functions of the model."""

import os
import re
import signal
import socket
import subprocess
import sys
from pathlib import Path

import pytest

import kestrix.interpreter.command_line.run as cli
from kestrix.program import Program

from .cli_run import COMMAND, ENV, MODELS, listed, run_cli, run_cli_with_sigint, summary

MIXED = MODELS / "mixed.py"
GOOD = MODELS / "good.py"


# Models that end the process while they load are written here: a file of the
# repository that exits when imported would trouble every tool that imports them all.
@pytest.mark.parametrize("call, shown", [
    ("sys.exit(0)", "sys.exit(0)"),
    ("sys.exit(3)", "sys.exit(3)"),
    ('sys.exit("bye")', "sys.exit('bye')"),
    ("sys.exit()", "sys.exit()"),
])
def test_a_model_that_exits_while_loading_does_not_load(call, shown, tmp_path):
    model = tmp_path / "exits.py"
    model.write_text(f"import sys\n\n{call}\n\n\ndef step(x: int) -> int:\n    return x\n")
    result = run_cli(str(model))
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr == f"error: cannot load {model}: it called {shown} while loading\n"


CTRL_C = "import os\nimport signal\n\nos.kill(os.getpid(), signal.SIGINT)\n"  # as a terminal sends it


@pytest.mark.parametrize("source", [
    CTRL_C,
    # The model's own KeyboardInterrupt is taken as Ctrl-C is, not as a model that fails to load.
    "raise KeyboardInterrupt('stop')\n",
], ids=["ctrl-c", "raised-by-the-model"])
def test_an_interrupt_while_loading_exits_130_without_a_traceback(source, tmp_path):
    model = tmp_path / "interrupted.py"
    model.write_text(source)
    result = run_cli_with_sigint(signal.SIG_DFL, str(model))
    assert result.returncode == 130 and result.stdout == ""
    assert result.stderr == f"error: interrupted while loading {model}\n"


def test_a_run_started_with_sigint_ignored_is_not_interrupted_by_it(tmp_path):
    # As a shell script's background job is started: Ctrl-C is not for it.
    model = tmp_path / "interrupted.py"
    model.write_text(CTRL_C + GOOD.read_text())
    result = run_cli_with_sigint(signal.SIG_IGN, str(model))
    assert result.returncode == 0 and listed(result.stdout) == ["step$Int"]


def test_an_interrupt_while_compiling_exits_130_without_a_traceback(monkeypatch, capsys):
    def interrupted(self, *funcs):
        raise KeyboardInterrupt

    monkeypatch.setattr(Program, "compile", interrupted)
    assert cli.main([str(GOOD)]) == 130
    assert capsys.readouterr().err == f"error: interrupted while compiling {GOOD}\n"


# Standard output as a user's shell leaves it (buffered: written when the
# buffer fills or the run ends) and as PYTHONUNBUFFERED=1 makes it.
BUFFERING = {"buffered": ENV, "unbuffered": dict(ENV, PYTHONUNBUFFERED="1")}


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full on this system")
@pytest.mark.parametrize("buffering", BUFFERING)
@pytest.mark.parametrize("args", [
    [GOOD],
    [MIXED],  # refusals after the listings
    [MODELS / "left_out.py"],  # functions left out of the run, named on standard error
    [MIXED, "step", "scaled"],  # named functions, listed together
])
def test_listings_that_cannot_be_written_end_with_one_line_and_status_4(args, buffering):
    with open("/dev/full", "w") as full:
        result = subprocess.run([*COMMAND, *map(str, args)], stdout=full, stderr=subprocess.PIPE, text=True,
                                env=BUFFERING[buffering])
    assert result.returncode == 4
    assert result.stderr == "error: cannot write the listings: No space left on device\n"


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full on this system")
@pytest.mark.parametrize("tail, status", [
    ("", 4),  # loads: what it printed cannot be written
    ("raise RuntimeError('late')\n", 4),  # does not load: its report comes after what it printed
])
def test_what_a_buffered_model_prints_while_loading_is_written_before_anything_is_reported(tail, status, tmp_path):
    model = tmp_path / "chatty.py"
    model.write_text(f"print('loading')\n\n\ndef step(x: int) -> int:\n    return x\n\n\n{tail}")
    with open("/dev/full", "w") as full:
        result = subprocess.run([*COMMAND, str(model)], stdout=full, stderr=subprocess.PIPE, text=True, env=ENV)
    assert result.returncode == status
    assert result.stderr == "error: cannot write the listings: No space left on device\n"


def test_a_closed_standard_output_ends_with_one_line_and_status_4():
    result = subprocess.run(["sh", "-c", 'exec "$0" -m kestrix.interpreter "$1" >&-', sys.executable, str(GOOD)],
                            capture_output=True, text=True, env=ENV)
    assert result.returncode == 4
    assert result.stderr == "error: cannot write the listings: standard output is closed\n"


def test_a_model_path_with_a_name_too_long_cannot_be_read(tmp_path):
    model = tmp_path / ("m" * 300 + ".py")
    result = run_cli(str(model))
    assert result.returncode == 4 and result.stdout == ""
    assert result.stderr == f"error: cannot read {model}: File name too long\n"


@pytest.mark.skipif(os.geteuid() == 0, reason="permissions do not hold for root")
def test_a_model_in_a_folder_without_search_permission_cannot_be_read(tmp_path):
    folder = tmp_path / "closed"
    folder.mkdir()
    (folder / "good.py").write_text(GOOD.read_text())
    folder.chmod(0)
    try:
        result = run_cli(str(folder / "good.py"))
    finally:
        folder.chmod(0o755)
    assert result.returncode == 4 and result.stdout == ""
    assert result.stderr == f"error: cannot read {folder / 'good.py'}: Permission denied\n"


@pytest.mark.parametrize("path, reason", [
    (Path(__file__).resolve().parents[2] / "README.md",
     "Python imports a model only from a file whose name ends in '.py'"),
    (MODELS, "it is a directory, not a model file"),
])
def test_a_file_python_cannot_import_as_a_model_says_why(path, reason):
    result = run_cli(str(path))
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr == f"error: cannot load {path}: {reason}\n"


def unix_socket(path):
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(str(path))
    return sock


@pytest.mark.parametrize("make, kind", [
    (os.mkfifo, "a named pipe (FIFO)"),
    (unix_socket, "a socket"),
    (None, "a character device"),
], ids=["fifo", "socket", "device"])
def test_a_path_that_is_no_regular_file_is_told_so_without_being_opened(make, kind, tmp_path):
    if make is None:
        path = Path(os.devnull)
    else:
        path = tmp_path / "model.py"
        made = make(path)
    try:
        # Opening a FIFO without a writer would wait: the time limit catches that.
        result = run_cli(str(path), timeout=300)
    finally:
        if make is unix_socket:
            made.close()
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr == f"error: cannot load {path}: it is {kind}, not a model file\n"


@pytest.mark.parametrize("raised, shown", [
    ("GeneratorExit('closed')", "GeneratorExit: closed"),
    ("Halt('stop here')", "Halt: stop here"),  # a BaseException of the model's own
])
def test_a_base_exception_while_loading_is_a_load_failure_with_the_models_frames(raised, shown, tmp_path):
    # Written here: a file of the repository that raises a BaseException when
    # imported would trouble every tool that imports them all.
    model = tmp_path / "halts.py"
    model.write_text(f"class Halt(BaseException):\n    pass\n\n\nraise {raised}\n")
    result = run_cli(str(model))
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr == (
        f"error: cannot load {model}:\n"
        "Traceback (most recent call last):\n"
        f'  File "{model}", line 5, in <module>\n'
        f"    raise {raised}\n"
        f"{shown}\n")


def test_a_model_file_without_the_py_ending_says_why(tmp_path):
    model = tmp_path / "model"
    model.write_text(GOOD.read_text())
    result = run_cli(str(model))
    assert result.returncode == 2
    assert result.stderr == (f"error: cannot load {model}: Python imports a model only from a file whose name ends "
                             "in '.py'\n")


@pytest.mark.parametrize("args", [
    [str(MIXED), "--metadata", "scaled"],
    ["--metadata", str(MIXED), "scaled"],
    [str(MIXED), "scaled", "--metadata"],
])
def test_the_metadata_option_goes_anywhere(args):
    result = run_cli(*args)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[0] == "Function: scaled$Float"


def test_every_unknown_function_name_is_reported_with_its_closest_names():
    result = run_cli(str(MIXED), "stpe", "scaled", "scale", "zzz")
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr.splitlines() == [
        f"error: no function 'stpe' in {MIXED}; did you mean 'step'?",
        f"error: no function 'scale' in {MIXED}; did you mean 'scaled'?",
        f"error: no function 'zzz' in {MIXED}",
    ]



@pytest.mark.parametrize("args", [[], ["step"]], ids=["all", "named"])
def test_objects_of_the_model_whose_attribute_lookup_raises_are_no_functions(args):
    # Their lookups raise SystemExit, GeneratorExit and RuntimeError; none ends the run.
    model = MODELS / "raising_lookups.py"
    result = run_cli(str(model), *args)
    assert result.returncode == 0
    assert result.stdout.startswith("Instructions for function 'step$Int':\n")
    assert result.stderr == ("" if args else f"{summary(model, 1, 0, 0)}\n")


def test_a_keyboard_interrupt_raised_by_an_attribute_lookup_of_the_model_exits_130(tmp_path):
    model = tmp_path / "stops.py"
    model.write_text("class Stops:\n    def __getattr__(self, name):\n        raise KeyboardInterrupt\n\n\n"
                     "stops = Stops()\n\n\ndef step(x: int) -> int:\n    return x + 1\n")
    result = run_cli(str(model))
    assert (result.returncode, result.stdout, result.stderr) == (130, "", f"error: interrupted while compiling {model}\n")


# An object of the model whose every attribute lookup raises, its `__class__`
# (which `isinstance` reads) and `__wrapped__` among them, and a module-level
# `__getattr__` that raises for every name the model does not define.
TOUCHY_MODEL = """\
class Touchy:
    def __getattribute__(self, name):
        raise {raised}


thing = Touchy()


def __getattr__(name):
    raise {raised}


def step(x: int) -> int:
    return x + 1
"""


@pytest.mark.parametrize("raised", ["GeneratorExit('closed')", "SystemExit(9)", "RuntimeError('no attributes')",
                                    "KeyboardInterrupt"])
@pytest.mark.parametrize("args", [[], ["step", "thing", "nothing", "--metadata"]], ids=["all", "named"])
def test_a_lookup_that_raises_makes_no_function_of_what_it_looks_up(raised, args, tmp_path):
    # Named, the object and the name the model's `__getattr__` fails on are
    # names of no function; in a run of every function the object is passed
    # over. A KeyboardInterrupt raised there ends the run as Ctrl-C does.
    model = tmp_path / "touchy.py"
    model.write_text(TOUCHY_MODEL.format(raised=raised))
    result = run_cli(str(model), *args)
    if raised == "KeyboardInterrupt":
        expected = (130, "", f"error: interrupted while compiling {model}\n")
    elif args:
        expected = (2, "", f"error: no function 'thing' in {model}\nerror: no function 'nothing' in {model}\n")
    else:
        expected = (0, run_cli(str(GOOD)).stdout, f"{summary(model, 1, 0, 0)}\n")
    assert (result.returncode, result.stdout, result.stderr) == expected


# An object that passes for a function (`isinstance` reads its `__class__`)
# and has none of a function's attributes: reading any of them raises.
POSING_MODEL = """\
import types


class PosesAsAFunction:
    __class__ = property(lambda self: types.FunctionType)

    def __call__(self, x):
        return x

    def __getattr__(self, name):
        raise {raised}


posing = PosesAsAFunction()
"""


@pytest.mark.parametrize("raised, shown", [
    ("GeneratorExit('closed')", "GeneratorExit: closed"),
    ("SystemExit(9)", "SystemExit: 9"),
    ("RuntimeError('no attributes')", "RuntimeError: no attributes"),
    ("KeyboardInterrupt", None),
])
def test_a_named_object_passing_for_a_function_whose_lookups_raise_is_the_models_exception(raised, shown, tmp_path):
    # The compiler meets the model's exception as it reads the object, and it
    # is reported under the function named, in its file; the command line
    # reads that file from the function's code, which raises too: the model's
    # path as given stands for it.
    model = tmp_path / "posing.py"
    model.write_text(POSING_MODEL.format(raised=raised))
    result = run_cli(str(model), "posing", "--metadata")
    if shown is None:
        expected = (130, "", f"error: interrupted while compiling {model}\n")
    else:
        expected = (1, "", f"In function 'posing' ({model}): the model's own code raised an exception while it was "
                           "compiled:\n"
                           "Traceback (most recent call last):\n"
                           f'  File "{model}", line 11, in __getattr__\n'
                           f"    raise {raised}\n"
                           f"{shown}\n")
    assert (result.returncode, result.stdout, result.stderr) == expected


def test_the_closest_names_leave_out_keys_of_the_models_names_that_are_no_text(tmp_path):
    # Keys that hold a function of the model: a number, and an object whose
    # every lookup raises (`isinstance` reads its `__class__`).
    model = tmp_path / "keys.py"
    model.write_text("class Touchy:\n    def __getattribute__(self, name):\n        raise SystemExit(9)\n\n\n"
                     "def step(x: int) -> int:\n    return x + 1\n\n\n"
                     "globals()[1] = step\nglobals()[Touchy()] = step\n")
    result = run_cli(str(model), "stpe")
    assert (result.returncode, result.stdout, result.stderr) == (
        2, "", f"error: no function 'stpe' in {model}; did you mean 'step'?\n")


def test_help_lists_every_exit_status_of_the_command_line_page_s_table():
    result = run_cli("--help")
    assert result.returncode == 0
    help_statuses = re.findall(r"^  (\d+) ", result.stdout.split("exit status:\n", 1)[1], re.MULTILINE)
    page = (Path(__file__).parents[2] / "docs" / "command-line.md").read_text()
    head = "| status | when |\n|---|---|\n"
    rows = page[page.index(head) + len(head):].split("\n\n", 1)[0].splitlines()
    assert help_statuses == [row.split("|")[1].strip() for row in rows]
