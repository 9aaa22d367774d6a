"""A signal's handler that the model sets, and that raises, ends the command
line's run as Python ends a script whose code raised: wherever the signal
lands after the model has loaded (choosing the functions, compiling them,
formatting and writing their listings, reporting), the run ends with
Python's report of the handler's exception and status 1, a KeyboardInterrupt
(or a subclass of it) with the line and status of Ctrl-C, and SystemExit with
its code. No function is left out without a word, and the exception is never
taken for output that cannot be written or for an internal error. That holds
for a handler that Python calls the model's function through (a bound method,
`functools.lru_cache`, an object whose class's `__call__` is a `staticmethod`,
`classmethod`, `partial` or `partialmethod` of it) as for the function
itself; and an exception that the model's own code raises in another function
of the handler's code is the model's, not the handler's.

The model arms a profile hook as it loads, which raises the signal at a
counted event of the run (see counted_points.py): a run that only counts
names the step of each event, and the signal is then raised at points spread
over each step and over the whole run."""

import json
import os
from concurrent.futures import ThreadPoolExecutor

import pytest

import kestrix

from .cli_run import ENV, MODELS, listed, run_cli, summary
from .counted_points import spread

MODEL = MODELS / "handler_raises.py"
KESTRIX = os.path.dirname(kestrix.__file__) + os.sep
# Seconds for one run, which takes well under one: a run that hangs fails.
DEADLINE = 300

# The handler's line, as Python's report shows it.
HANDLER_LINE = '    raise RAISED[os.environ["KX_RAISE"]]()\n'
HANDLER_FRAME = (f'  File "{MODEL}", line {MODEL.read_text().splitlines(True).index(HANDLER_LINE) + 1}, '
                 f'in _on_signal\n{HANDLER_LINE}')
INTERRUPTED = f"error: interrupted while compiling {MODEL}\n"
# The summary line is the last of a run: an interrupt after it names the end
# of the run instead.
INTERRUPTED_AFTER_THE_SUMMARY = f"{summary(MODEL, 5, 0, 0)}\nerror: interrupted while ending the run on {MODEL}\n"

# What the handler raises (the model's KX_RAISE), and how the run ends: its
# status and the end of standard error (None: nothing is printed for it).
ENDINGS = {
    "own": (1, HANDLER_FRAME + "Expired: the model's time is up\n"),
    "timeout": (1, HANDLER_FRAME + "TimeoutError: time is up\n"),
    "interrupt": (130, INTERRUPTED),
    "interrupt_subclass": (130, INTERRUPTED),
    "exit": (7, None),
    # Python's own reading of SystemExit's code: none is 0, a text is printed.
    "exit_none": (0, None),
    "exit_text": (1, "the model stopped the run\n"),
}

# Each step gets points of its own, however few events it has beside compiling
# (fewer where SystemExit's code is only read otherwise).
POINTS = {"per step": 5, "over the run": 12}
FEWER_POINTS = {"per step": 2, "over the run": 4}


# Beside a run of every function, a run of two functions named, compiled together.
NAMED = ["grow", "settle"]


def run_model(names, handler, **env):
    return run_cli(str(MODEL), *names, env={**ENV, "KX_HANDLER": handler, **env}, timeout=DEADLINE)


_whole_runs = {}


def whole_run(names, handler, tmp_path_factory):
    """The functions a run without a signal lists, and the step of each event
    of it, as runs of (first, last, step); counted once per test session for
    each handler (the command line reads the handler it finds)."""
    key = (tuple(names), handler)
    if key not in _whole_runs:
        steps_file = tmp_path_factory.mktemp("steps") / "steps.json"
        result = run_model(names, handler, KX_STEPS=str(steps_file))
        assert result.returncode == 0, result.stderr
        assert result.stderr == ("" if names else summary(MODEL, 5, 0, 0) + "\n")
        _whole_runs[key] = listed(result.stdout), json.loads(steps_file.read_text())
    return _whole_runs[key]


def points_of(step_runs, counts):
    """Points spread over each step of the run, and over the whole of it,
    each with its step. The model sets the hook as it loads: the run is what
    comes after, up to the end of the command line (then Python ends, which
    for any script reports what a handler raises there and goes on)."""
    events = {}
    for first, last, step in step_runs:
        events.setdefault(step, []).extend(range(first, last + 1))
    run = sorted(point for step, seen in events.items() if step not in ("loading", "end") for point in seen)
    points = {run[index - 1]: "run" for index in spread(len(run), counts["over the run"])}
    for step, seen in events.items():
        if step not in ("loading", "end"):
            points.update({seen[index - 1]: step for index in spread(len(seen), counts["per step"])})
    return points


def faults_of(result, kind, listing):
    """What is wrong with the run that the handler raising `kind` ended."""
    status, ending = ENDINGS[kind]
    faults = []
    if result.returncode != status:
        faults.append(f"status {result.returncode}")
    stderr = result.stderr
    if ending is not None and not stderr.endswith(ending) and not (
            ending == INTERRUPTED and stderr.endswith(INTERRUPTED_AFTER_THE_SUMMARY)):
        faults.append("another ending")
    if not (ending or "").startswith("  File") and "Traceback" in stderr:
        faults.append("a traceback")
    if ending is not None and ending.startswith("  File"):
        # Python's report of the model's code (its profile hook's frame
        # included, where the signal is raised): no frame of the command
        # line or the front end.
        report = stderr[stderr.rfind("Traceback (most recent call last):\n"):]
        if not report or f'File "{KESTRIX}' in report:
            faults.append("frames of the command line or the front end")
    for wrong in ("cannot write", "internal error", "no function", "not compiled:", "error: cannot load"):
        if wrong in stderr:
            faults.append(wrong)
    # A count of the functions only where it counts them all.
    counted = [line for line in stderr.splitlines() if " compiled, " in line]
    if counted not in ([], [summary(MODEL, 5, 0, 0)]):
        faults.append(f"the count {counted}")
    # The listings written are those of a whole run, up to where it ended.
    shown = listed(result.stdout)
    if shown != listing[:len(shown)]:
        faults.append(f"listings {shown}")
    return faults


# The handler is the model's function itself, unless the case names what the
# model sets around it (see the model's HANDLERS): Python calls the function
# through it, so the function's frame is the handler's.
CASES = {**{kind: ([], "function", kind, POINTS)
            for kind in ("own", "timeout", "interrupt", "interrupt_subclass", "exit")},
         **{kind: ([], "function", kind, FEWER_POINTS) for kind in ("exit_none", "exit_text")},
         "named-timeout": (NAMED, "function", "timeout", POINTS), "named-exit": (NAMED, "function", "exit", POINTS),
         **{f"{handler}-timeout": ([], handler, "timeout", POINTS)
            for handler in ("lru_cache", "bound_method", "staticmethod_call", "classmethod_call", "partialmethod_call",
                            "partial_call", "closure")},
         "lru_cache-own": ([], "lru_cache", "own", POINTS),
         "named-partialmethod_call-exit": (NAMED, "partialmethod_call", "exit", POINTS)}


@pytest.mark.parametrize("names, handler, kind, counts", CASES.values(), ids=CASES)
def test_a_handlers_exception_ends_the_run_at_each_step(names, handler, kind, counts, tmp_path_factory):
    listing, step_runs = whole_run(names, handler, tmp_path_factory)
    points = points_of(step_runs, counts)
    assert {"selecting", "compiling", "annotations", "formatting", "writing"} <= set(points.values())

    def run_at(point):
        return point, run_model(names, handler, KX_POINT=str(point), KX_RAISE=kind)

    failed = []
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        for point, result in pool.map(run_at, sorted(points)):
            faults = faults_of(result, kind, listing)
            if faults:
                failed.append((point, points[point], faults, result.stderr[-600:]))
    assert not failed, f"{len(failed)} of {len(points)} points: {failed[:5]}"


def test_the_run_imports_nothing_once_the_model_has_loaded():
    # A handler that lands in a module's first import would leave the module
    # half loaded, and its own error (numpy's "broken install") in place of
    # the handler's: what the run needs is imported before the model runs.
    model = MODELS / "imports_after_loading.py"
    result = run_cli(str(model), timeout=DEADLINE)
    assert result.returncode == 0, result.stderr
    assert result.stderr.splitlines()[-1] == "imported after loading:"


# A handler and a metaclass's `__eq__` that one decorator made: two wrappers of
# the same code, around functions of their own.
SHARED = MODELS / "handler_shares_code.py"
SHARED_LINES = SHARED.read_text().splitlines(True)
SHARED_RAISE = '    raise RAISED[os.environ["KX_RAISE"]]()\n'
SHARED_HANDLER_FRAME = (f'  File "{SHARED}", line {SHARED_LINES.index(SHARED_RAISE) + 1}, in _on_signal\n'
                        f"{SHARED_RAISE}")
UNTOUCHABLE = "Untouchable: Touchy classes cannot be compared\n"


@pytest.mark.parametrize("names, listing, heading, ending", [
    ([], ["step$Int", "settle$Float$Int"],
     f"In function 'restock' ({SHARED}): the model's own code raised an exception while it was compiled:\n",
     UNTOUCHABLE + summary(SHARED, 2, 1, 0) + "\n"),
    (["restock", "step"], [],
     f"In functions 'restock', 'step' ({SHARED}): the model's own code raised an exception while they were "
     "compiled:\n", UNTOUCHABLE),
], ids=["all", "named"])
def test_the_models_exception_in_a_function_of_the_handlers_code_is_its_own(names, listing, heading, ending):
    # The metaclass's `__eq__` raises while the front end compares the class:
    # its wrapper's frame runs the handler's code, but not the handler, so the
    # exception is the model's own and refuses the function, as any other.
    result = run_cli(str(SHARED), *names, env=ENV, timeout=DEADLINE)
    assert result.returncode == 1, result.stderr
    assert listed(result.stdout) == listing
    stderr = result.stderr
    assert stderr.startswith(heading) and stderr.endswith(ending), stderr
    # The comparison's own exception, and the model's raised while handling it.
    assert stderr.count("Traceback (most recent call last):\n") == 2, stderr
    assert "LookupError: classes are not compared once the model has loaded\n" in stderr


SHARED_ENDINGS = {"own": "Expired: the model's time is up\n", "timeout": "TimeoutError: time is up\n"}


@pytest.mark.parametrize("handler", ["wrapper", "function"])
@pytest.mark.parametrize("kind", SHARED_ENDINGS)
@pytest.mark.parametrize("names", [[], ["restock", "step"]], ids=["all", "named"])
def test_a_handlers_exception_that_the_model_raised_another_while_handling_ends_the_run(names, kind, handler):
    # The signal lands as the front end first compares the class (restock's, the
    # first compiled), in the model's `__eq__`, which takes the handler's
    # exception for a failed comparison and raises its own while handling it:
    # the handler's ends the run, reported as it was raised, without the
    # exception that came after it.
    result = run_cli(str(SHARED), *names, env={**ENV, "KX_RAISE": kind, "KX_HANDLER": handler}, timeout=DEADLINE)
    assert result.returncode == 1, result.stderr
    assert result.stdout == ""
    stderr = result.stderr
    assert stderr.startswith("Traceback (most recent call last):\n"), stderr
    assert stderr.endswith(SHARED_HANDLER_FRAME + SHARED_ENDINGS[kind]), stderr
    assert stderr.count("Traceback") == 1, stderr
    for wrong in ("Untouchable", "LookupError", "the model's own code", " compiled, ", f'File "{KESTRIX}'):
        assert wrong not in stderr, stderr


# A model whose functions are refused with exceptions of its own code, which
# the run reports with their frames and source lines.
REPORTED = MODELS / "handler_in_report.py"
REPORTED_RAISE = '    raise getattr(builtins, os.environ["KX_RAISE"])("time is up")\n'
REPORTED_HANDLER_FRAME = (f'  File "{REPORTED}", line '
                          f'{REPORTED.read_text().splitlines(True).index(REPORTED_RAISE) + 1}, in _on_signal\n'
                          f"{REPORTED_RAISE}")
# Points spread over the events where a report reads its lines.
READING_POINTS = 20


@pytest.mark.parametrize("kind", ["TimeoutError", "ValueError", "TypeError", "OSError", "PermissionError"])
@pytest.mark.parametrize("names", [[], ["tax"]], ids=["all", "named"])
def test_a_handlers_exception_while_a_report_reads_its_lines_ends_the_run(names, kind, tmp_path):
    # A time limit that strikes while the report of a refusal reads the
    # source lines of the model's frames is the handler's, whatever its
    # class: no reading takes it for a file that cannot be read, and the
    # run does not go on as if it never came.
    steps_file = tmp_path / "steps.json"
    whole = run_cli(str(REPORTED), *names, env={**ENV, "KX_STEPS": str(steps_file)}, timeout=DEADLINE)
    assert whole.returncode == 1 and "Caused by an exception of the model's own code" in whole.stderr, whole.stderr
    reading = [point for first, last, step in json.loads(steps_file.read_text()) if step == "reading lines"
               for point in range(first, last + 1)]
    assert reading
    points = [reading[index - 1] for index in spread(len(reading), READING_POINTS)]

    def run_at(point):
        return point, run_cli(str(REPORTED), *names, env={**ENV, "KX_POINT": str(point), "KX_RAISE": kind},
                              timeout=DEADLINE)

    failed = []
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        for point, result in pool.map(run_at, points):
            stderr = result.stderr
            report = stderr[stderr.rfind("Traceback (most recent call last):\n"):]
            if (result.returncode != 1 or not stderr.endswith(f"{REPORTED_HANDLER_FRAME}{kind}: time is up\n")
                    or f'File "{KESTRIX}' in report or " compiled, " in stderr):
                failed.append((point, result.returncode, stderr[-600:]))
    assert not failed, f"{len(failed)} of {len(points)} points: {failed[:3]}"


# A model whose refused function's cause has its notes, its text and its
# note's text read through code that counts the reads of the run, and at the
# read that the run names raises a signal whose handler raises TimeoutError.
IN_READS = MODELS / "handler_in_reads.py"
IN_READS_RAISE = '    raise TimeoutError("time is up")\n'
IN_READS_HANDLER_FRAME = (f'  File "{IN_READS}", line '
                          f"{IN_READS.read_text().splitlines(True).index(IN_READS_RAISE) + 1}, in _on_signal\n"
                          f"{IN_READS_RAISE}")


@pytest.mark.parametrize("kind", ["__notes__", "__str__", "note"])
def test_a_handlers_exception_at_each_read_of_a_reported_exception_ends_the_run(kind, tmp_path):
    # Each read in turn, whoever reads it (the front end as it words the
    # refusal, Python's report of the cause under it): the run ends with
    # the handler's exception, not with the refusal's report and status,
    # and the read is not reported as failed.
    counts_file = tmp_path / "counts.json"
    whole = run_cli(str(IN_READS), env={**ENV, "KX_COUNTS": str(counts_file)}, timeout=DEADLINE)
    assert whole.returncode == 1 and "Caused by an exception of the model's own code" in whole.stderr, whole.stderr
    assert whole.stderr.endswith(summary(IN_READS, 1, 1, 0) + "\n"), whole.stderr
    reads = json.loads(counts_file.read_text())[kind]
    assert reads >= 1

    def run_at(at):
        return at, run_cli(str(IN_READS), env={**ENV, "KX_READ": kind, "KX_AT": str(at)}, timeout=DEADLINE)

    failed = []
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        for at, result in pool.map(run_at, range(1, reads + 1)):
            stderr = result.stderr
            report = stderr[stderr.rfind("Traceback (most recent call last):\n"):]
            if (result.returncode != 1 or not stderr.endswith(f"{IN_READS_HANDLER_FRAME}TimeoutError: time is up\n")
                    or f'File "{KESTRIX}' in report or " compiled, " in stderr or "failed>" in stderr
                    or "Ignored error" in stderr):
                failed.append((at, result.returncode, stderr[-600:]))
    assert not failed, f"{len(failed)} of {reads} reads: {failed[:3]}"
