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
import re
import signal
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import kestrix.interpreter.command_line.run as cli
from kestrix.interpreter.command_line.reporting import REPORT_REQUEST

from .cli_run import ENV, MODELS, run_cli, run_python_with_sigint, summary
from .counted_points import spread
from .program_points import MAIN_FILE, MODULE_LOCK_CALLBACK, environment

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


def _raising_in_the_command_line(raised, last_line):
    def fault(monkeypatch):
        # Its code is the command line's: its frame names the module's file.
        namespace = {}
        exec(compile("def broken(path):\n"
                     "    try:\n"
                     "        raise KeyboardInterrupt\n"
                     "    except KeyboardInterrupt:\n"
                     f"        {raised}\n", cli.__file__, "exec"), namespace)
        monkeypatch.setattr(cli, "model_path_problem", namespace["broken"])
        return last_line

    return fault


def _raising_in_argparse(change, last_line):
    def fault(monkeypatch):
        def parser():
            parser = argparse.ArgumentParser()
            change(parser)
            return parser

        monkeypatch.setattr(cli, "_argument_parser", parser)
        return last_line

    return fault


def _takes_the_rest(parser):
    parser.add_argument("rest", nargs=argparse.REMAINDER)  # which intermixed parsing refuses


def _has_no_nargs(parser):
    del parser.add_argument("model").nargs  # which argparse reads as it parses


@pytest.mark.parametrize("fault", [
    _raising_in_the_command_line("raise RuntimeError('checking broke')", "RuntimeError: checking broke"),
    # The class of what argparse raises as Ctrl-C interrupts it, raised
    # outside argparse.
    _raising_in_the_command_line("return path.checked",
                                 "AttributeError: 'PosixPath' object has no attribute 'checked'"),
    _raising_in_argparse(_takes_the_rest, "TypeError: parse_intermixed_args: positional arg with nargs=..."),
    _raising_in_argparse(_has_no_nargs, "AttributeError: '_StoreAction' object has no attribute 'nargs'"),
], ids=["command-line-after-an-interrupt", "command-line-attribute-error-after-an-interrupt",
        "argparse-uninterrupted", "argparse-attribute-error-uninterrupted"])
def test_a_fault_of_the_command_lines_own_is_an_internal_error_whatever_its_context(fault, monkeypatch, capsys):
    # An interrupt it was raised while handling makes no interrupt of it
    # outside argparse; argparse's own exception, no interrupt behind it, is
    # the command line's fault.
    last_line = fault(monkeypatch)
    assert cli.main([str(GOOD)]) == 3
    err = capsys.readouterr().err
    assert err.startswith("Traceback (most recent call last):\n")
    assert err.endswith(f"{last_line}\n{REPORT_REQUEST}\n")


# The command line run as a program (program_points): from the first
# statement of its `__main__`, before it imports itself, numpy and the
# extension, while it reads its arguments, and after its summary line, to the
# end of the process; run by Python itself (`-m`), or by a program of its own.

COMMAND = ["-m", "kestrix.interpreter"]
# A program that runs the command line with runpy (`run_module` or
# `run_path`, its first argument), catches its exit and Ctrl-C, and goes on.
# The count of the command line's end ends as its exit reaches the program.
RUNNING_PROGRAM = f"""\
import runpy, signal, sys
how = sys.argv.pop(1)
try:
    try:
        if how == "run_module":
            runpy.run_module("kestrix.interpreter", run_name="__main__", alter_sys=True)
        else:
            runpy.run_path({MAIN_FILE!r}, run_name="__main__")
    except SystemExit as exc:
        sys.setprofile(None)
        print("the program's status", exc.code)
    print("Ctrl-C is Python's:", signal.getsignal(signal.SIGINT) is signal.default_int_handler)
    signal.raise_signal(signal.SIGINT)
    print("not interrupted")
except KeyboardInterrupt:
    print("the program's except KeyboardInterrupt")
finally:
    print("the program's finally")
"""


def as_program(part, points, disposition="default", args=(GOOD,), command=COMMAND):
    """The status, standard output and error of Python running `command`
    (the command line, by default) with `args`, SIGINT at `disposition` and
    raised at `points` of `part`."""
    done = subprocess.run([sys.executable, *command, *map(str, args)], cwd=ROOT, capture_output=True, text=True,
                          env=environment(ENV, part, disposition, points), timeout=DEADLINE)
    return done.returncode, done.stdout, done.stderr


def as_program_at(points, disposition="default", args=(GOOD,), command=COMMAND):
    """{(part, point): what `as_program` gives with SIGINT at that point} for
    each of `points`, a few processes at once (each alone under its hook)."""
    with ThreadPoolExecutor(max_workers=3) as pool:
        ended = pool.map(lambda at: as_program(at[0], str(at[1]), disposition, args, command), points)
        return dict(zip(points, ended))


def counted(part, disposition="default", args=(GOOD,), command=COMMAND):
    """The whole run, and the events of `part` that it counted, each
    `EVENT NAME in FILE:FUNCTION` (an empty text where the count lists none)."""
    status, out, err = as_program(part, "count", disposition, args, command)
    lines = err.splitlines(keepends=True)
    listed = [line for line in lines if re.fullmatch(r"point \d+: .*\n|points: \d+\n", line)]
    total = int(listed[-1].split()[1])
    events = [line.split(": ", 1)[1].rstrip("\n") for line in listed[:-1]] or [""] * total
    assert len(events) == total
    return (status, out, "".join(line for line in lines if line not in listed)), events


def first(events, prefix):
    """The point of the first of `events` that begins with `prefix`."""
    return next(point for point, event in enumerate(events, 1) if event.startswith(prefix))


def test_ctrl_c_from_the_first_statement_of_main_through_the_imports_ends_the_run_as_interrupted():
    # Every point of the code of `__main__` and of the run's start, and
    # points spread over the imports (the last ones closely).
    whole, own = counted("start-own")
    assert whole[0] == 0 and own
    _, every = counted("start")
    struck = {("start-own", point) for point in range(1, len(own) + 1)}
    struck |= {("start", point) for point in [*spread(len(every), 12), *range(len(every) - 11, len(every) + 1)]}
    endings = as_program_at(sorted(struck))
    assert [(at, *ended) for at, ended in endings.items() if ended != (130, "", "error: interrupted\n")] == []


@pytest.mark.parametrize("args, ends_there", [
    ([GOOD, "step", "--metadata"], False),
    (["--metadata", "--unknown", GOOD], True),  # argparse's usage and error, on standard error
    (["--help"], True),  # the help, on standard output
], ids=["model-name-option", "unknown-option", "help"])
def test_ctrl_c_while_the_program_reads_its_arguments_ends_the_run_as_interrupted(args, ends_there):
    # Argparse imports modules as it first needs them (which ones, this
    # Python's argparse decides), and Python drops what a signal's handler
    # raises in an import's clean-up: every point inside those callbacks is
    # struck, and points spread over the rest. Ctrl-C is held until argparse
    # is done: what it wrote, whole, then the line of the interrupted run.
    whole, events = counted("arguments", args=args)
    callbacks = [point for point, event in enumerate(events, 1) if event.endswith(":".join(MODULE_LOCK_CALLBACK))]
    assert callbacks, "argparse imports no module as it reads the arguments"
    struck = sorted({*callbacks, *spread(len(events), 12)})
    line = "error: interrupted while reading the arguments\n"
    interrupted = (130, whole[1], whole[2] + line) if ends_there else (130, "", line)
    endings = as_program_at([("arguments", point) for point in struck], args=args)
    assert [(point, events[point - 1], *ended) for (_, point), ended in endings.items() if ended != interrupted] == []


def test_a_run_whose_sigint_is_ignored_keeps_it_ignored_as_it_starts():
    # As a shell starts a background job: its Ctrl-C is not for the run,
    # which ends whole wherever a SIGINT comes.
    whole, own = counted("start-own", "ignore")
    assert whole[0] == 0 and own
    _, every = counted("start", "ignore")
    struck = [("start-own", point) for point in range(1, len(own) + 1)]
    struck += [("start", point) for point in spread(len(every), 6)]
    assert [at for at, ended in as_program_at(struck, "ignore").items() if ended != whole] == []


def test_a_second_ctrl_c_while_the_command_line_is_imported_is_pythons_own():
    # The first is the run's, the second raises KeyboardInterrupt where it
    # lands (here, as the import returns): the way out of an import that hangs.
    _, own = counted("start-own")
    status, out, err = as_program("start-own", f"{first(own, 'call _find_and_load ')},"
                                               f"{first(own, 'return _find_and_load ')}")
    assert (status, out) == (-signal.SIGINT, "")
    assert err.startswith("Traceback (most recent call last):\n") and err.endswith("\nKeyboardInterrupt\n")


@pytest.mark.parametrize("module", ["kestrix.interpreter", "kestrix.interpreter.command_line",
                                    "kestrix.interpreter.__main__"])
@pytest.mark.parametrize("disposition", ["default_int_handler", "SIG_IGN"])
def test_importing_the_command_line_leaves_sigint_as_it_was(module, disposition):
    # In a process of its own: the first import of each is the one measured.
    check = (f"import importlib, signal\n"
             f"signal.signal(signal.SIGINT, signal.{disposition})\n"
             f"importlib.import_module({module!r})\n"
             f"print(signal.getsignal(signal.SIGINT) is signal.{disposition})\n")
    done = subprocess.run([sys.executable, "-c", check], capture_output=True, text=True, env=ENV, timeout=DEADLINE)
    assert (done.returncode, done.stdout, done.stderr) == (0, "True\n", "")


def test_ctrl_c_after_the_summary_line_names_the_end_of_the_run_or_ends_the_process():
    # From the summary line, the last the run prints, to the process's end:
    # the run ends as interrupted while ending, with what it printed; once it
    # has its status, SIGINT ends the process at once, as it ends a program
    # that does not handle it, and nothing more is printed.
    model = MODELS / "mixed.py"  # its refusals come before the summary line
    whole, events = counted("end", args=[model])
    assert whole[0] == 1 and events
    interrupted = f"error: interrupted while ending the run on {model}\n"
    endings = {point: ended for (_, point), ended in
               as_program_at([("end", point) for point in range(1, len(events) + 1)], args=[model]).items()}
    wrong = [(point, events[point - 1], *ended) for point, ended in endings.items()
             if ended not in [(130, whole[1], whole[2] + interrupted), (-signal.SIGINT, whole[1], whole[2])]]
    assert wrong == []
    # Both endings are met: the named one first, then the process ended by SIGINT.
    kinds = [status for status, _, _ in endings.values()]
    assert kinds[0] == 130 and kinds[-1] == -signal.SIGINT and kinds == sorted(kinds, reverse=True)


def test_python_i_keeps_ctrl_c_at_its_prompt_after_the_run():
    # The prompt that follows the run (stdin a pipe here, which `-i` reads as
    # typed) takes Ctrl-C as Python does: a KeyboardInterrupt, and it goes on.
    typed = ("import signal\n"
             "signal.raise_signal(signal.SIGINT)\n"
             "print('the prompt goes on:', signal.getsignal(signal.SIGINT) is signal.default_int_handler)\n")
    # Python's prompt as a shell starts it in the foreground, whatever this
    # test process inherited.
    done = run_python_with_sigint(signal.SIG_DFL, ["-i", "-m", "kestrix.interpreter", GOOD], input=typed, cwd=ROOT,
                                  capture_output=True, text=True, env=ENV, timeout=DEADLINE)
    assert done.returncode == 0, done.stderr
    assert done.stdout == run_cli(GOOD).stdout + "the prompt goes on: True\n"
    assert f"{summary(GOOD, 1, 0, 0)}\n" in done.stderr
    # The typed kill's traceback, then the prompt again.
    assert re.search(r'>>> Traceback \(most recent call last\):\n  File "<stdin>", line 1, in <module>\n(.*\n)*?'
                     r'KeyboardInterrupt\n>>> ', done.stderr), done.stderr


@pytest.mark.parametrize("how", ["run_module", "run_path"])
def test_a_program_that_runs_the_command_line_keeps_ctrl_c_after_the_run(how):
    # From the summary line until the command line's exit reaches the
    # program: the run ends as interrupted while ending, or, once it has its
    # status, Ctrl-C is the program's KeyboardInterrupt; the program's own
    # `except` and `finally` run, and its process is not ended by SIGINT.
    model = MODELS / "mixed.py"
    command = ["-c", RUNNING_PROGRAM, how]
    whole, events = counted("end", args=[model], command=command)
    output = whole[1][:whole[1].index("the program's status")]
    assert whole[:2] == (0, output + "the program's status 1\nCtrl-C is Python's: True\n"
                                     "the program's except KeyboardInterrupt\nthe program's finally\n")
    interrupted = (0, output + "the program's status 130\nCtrl-C is Python's: True\n"
                                "the program's except KeyboardInterrupt\nthe program's finally\n",
                   whole[2] + f"error: interrupted while ending the run on {model}\n")
    caught = (0, output + "the program's except KeyboardInterrupt\nthe program's finally\n", whole[2])
    endings = {point: ended for (_, point), ended in
               as_program_at([("end", point) for point in range(1, len(events) + 1)], args=[model],
                             command=command).items()}
    assert [(point, events[point - 1], *ended) for point, ended in endings.items()
            if ended not in (interrupted, caught)] == []
    # Both endings are met: the named one first, then the program's own.
    kinds = [ended == interrupted for ended in endings.values()]
    assert kinds[0] and not kinds[-1] and kinds == sorted(kinds, reverse=True)


# A program that runs the command line from an exit handler of its own, which
# Python calls with no code of the program around it (runpy's `run_module`
# is the outermost frame), and then runs its other exit handler (the model's,
# registered while exit handlers run, is not run).
AT_EXIT_PROGRAM = """\
import atexit, runpy, signal, sys
atexit.register(lambda: print("Ctrl-C at the exit is Python's:",
                              signal.getsignal(signal.SIGINT) is signal.default_int_handler))
atexit.register(runpy.run_module, "kestrix.interpreter", run_name="__main__", alter_sys=True)
"""

EXIT_HANDLER_MODEL = """\
import atexit, os, signal

if {set_inspect}:
    os.environ["PYTHONINSPECT"] = "1"
atexit.register(lambda: print("Ctrl-C at the exit is Python's:",
                              signal.getsignal(signal.SIGINT) is signal.default_int_handler))


def step(x: int) -> int:
    return x + 1
"""


@pytest.mark.parametrize("command, env, set_inspect, pythons", [
    (COMMAND, {}, False, False),
    # `python FILE`, which runs it with nothing around it (without its folder
    # first on the path, where its modules would hide the standard library's)
    (["-P", MAIN_FILE], {}, False, False),
    (["-E", *COMMAND], {}, True, False),  # which reads no PYTHONINSPECT, set as it ends or not
    (["-i", *COMMAND], {}, False, True),
    (COMMAND, {"PYTHONINSPECT": "1"}, False, True),
    (COMMAND, {}, True, True),  # which Python reads as it ends
    (["-c", RUNNING_PROGRAM, "run_module"], {}, False, True),
    (["-c", RUNNING_PROGRAM, "run_path"], {}, False, True),
    (["-c", AT_EXIT_PROGRAM], {}, False, True),
], ids=["module", "file", "ignoring-the-environment", "inspect", "inspect-from-the-start",
        "inspect-set-by-the-model", "run_module", "run_path", "run_module-at-exit"])
def test_sigint_goes_to_the_default_only_where_the_process_ends_with_the_run(command, env, set_inspect, pythons,
                                                                            tmp_path):
    # What a model's exit handler finds, as the process ends: the default
    # where the process ended with the run, Python's handler where the run
    # went on to Python's prompt (or might have) or to the program that ran
    # it, which set SIGINT off at its own end.
    model = tmp_path / "exits.py"
    model.write_text(EXIT_HANDLER_MODEL.format(set_inspect=set_inspect))
    done = run_python_with_sigint(signal.SIG_DFL, [*command, model], input="", cwd=ROOT, capture_output=True,
                                  text=True, env={**ENV, **env}, timeout=DEADLINE)
    assert f"{summary(model, 1, 0, 0)}\n" in done.stderr
    assert done.stdout.endswith(f"Ctrl-C at the exit is Python's: {pythons}\n"), done.stderr
