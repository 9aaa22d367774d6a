"""Benchmark of the command line's reports of exceptions: what one report
costs, in instructions.

Each shape is one report the command line makes, of an exception made once
from a model written to a temporary folder:

- refusal: a refusal of the front end's own, asked whether the model's code
  raised it (`model_traceback`, as for every exception a request raises) and
  printed with its notes (`print_error`);
- model-exception: the exception a metaclass's `__eq__` raises while the front
  end compiles a function, shown with the model's frames (`model_traceback`);
- refusal-cause: a refusal whose cause the model's quoted annotation raised,
  printed with its notes and the cause under it (`print_error`);
- raised: an exception that ends the run, raised through the model's frames
  (`print_raised`);
- load-error: a model that raises while it loads (`print_load_error`);
- internal-error: an exception raised in the command line's own code
  (`print_internal_error`).

Standard error goes to the null device. With `--instructions`, each shape runs
in processes of their own under valgrind's callgrind (with PYTHONHASHSEED=0),
once making `--count` reports and once making twice as many, after two
reports of each shape that are not counted; the figure is the difference of
the two processes' totals (every thread of the process counted) per report,
the median of `--repeats` such pairs. Pin it to one core:

    taskset -c 2 python bench/command_line_report.py --instructions

Without `--instructions` it prints the time per report of each shape. To
compare two builds, run it with each environment's Python in turn, pinned to
the same core.
"""

from __future__ import annotations

import argparse
import gc
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

MODEL = '''
from dataclasses import dataclass

LOADED = False


class Untouchable(RuntimeError):
    pass


class RateError(Exception):
    pass


class Touchy(type):
    def __eq__(cls, other):
        if LOADED:
            raise Untouchable("Touchy classes cannot be compared")
        return cls is other

    __hash__ = type.__hash__


@dataclass
class Shop(metaclass=Touchy):
    stock: int


def restock(s: Shop) -> int:
    return s.stock + 1


def _rate() -> float:
    raise RateError("no rate today")


def tax(x: "_rate()") -> float:
    return x * 0.2


def unknown(x: int) -> int:
    return x + no_such_name


def countdown(n: int) -> int:
    if n == 0:
        raise TimeoutError("time is up")
    return countdown(n - 1)


LOADED = True
'''

BROKEN_MODEL = '''
def settle(n):
    return {"a": 1}[n]


settle("b")
'''

SHAPES = ("refusal", "model-exception", "refusal-cause", "raised", "load-error", "internal-error")


def _caught(call):
    try:
        call()
    except BaseException as exc:  # the exception to report, whatever it is
        return exc
    raise RuntimeError("the call raised nothing")


def _reports(folder: Path):
    """A function per shape that makes its report once."""
    from kestrix.interpreter.command_line import loading, reporting
    from kestrix.program import Program

    model_path = folder / "report_model.py"
    model_path.write_text(MODEL)
    broken_path = folder / "broken_model.py"
    broken_path.write_text(BROKEN_MODEL)
    model = loading.load_model(model_path)
    model_exception = _caught(lambda: Program().compile(model.restock))
    own_refusal = _caught(lambda: Program().compile(model.unknown))
    refusal = _caught(lambda: Program().compile(model.tax))
    raised = _caught(lambda: model.countdown(5))
    load_error = _caught(lambda: loading.load_model(broken_path))
    internal = _caught(lambda: loading.user_names(None))
    assert reporting.model_traceback(model_exception) is not None
    assert refusal.__cause__ is not None
    assert isinstance(own_refusal, ValueError) and reporting.model_traceback(own_refusal) is None

    def refused():
        reporting.model_traceback(own_refusal)
        reporting.print_error(own_refusal)

    internal_traceback = internal.__traceback__

    def internal_error():
        try:
            # Raised with the traceback it was made with, each time.
            raise internal.with_traceback(internal_traceback)
        except BaseException:  # the exception being handled is what the report shows
            reporting.print_internal_error()

    return {
        "refusal": refused,
        "model-exception": lambda: reporting.model_traceback(model_exception),
        "refusal-cause": lambda: reporting.print_error(refusal),
        "raised": lambda: reporting.print_raised(raised),
        "load-error": lambda: loading.print_load_error(broken_path, load_error),
        "internal-error": internal_error,
    }


def run_reports(shape: str, count: int) -> float:
    """Makes two reports of each shape, then `count` of `shape`; the seconds
    the counted ones took."""
    with tempfile.TemporaryDirectory() as folder:
        reports = _reports(Path(folder))
        stderr = sys.stderr
        sys.stderr = open(os.devnull, "w")
        try:
            for _ in range(2):
                for report in reports.values():
                    report()
            gc.collect()
            report = reports[shape]
            start = time.perf_counter()
            for _ in range(count):
                report()
            return time.perf_counter() - start
        finally:
            sys.stderr.close()
            sys.stderr = stderr


def _instructions(shape: str, count: int) -> int:
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", sys.executable,
                           __file__, "--child", shape, "--count", str(count)],
                          env={**os.environ, "PYTHONHASHSEED": "0"}, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, check=False)
    collected = re.findall(r"Collected : (\d+)", done.stderr)
    if done.returncode != 0 or len(collected) != 1:
        raise RuntimeError(f"{shape} under callgrind ended with status {done.returncode}:\n{done.stderr}")
    return int(collected[0])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--only", nargs="+", choices=SHAPES, default=list(SHAPES))
    parser.add_argument("--count", type=int, default=None, help="reports per process (20 under callgrind)")
    parser.add_argument("--repeats", type=int, default=3, help="pairs of processes per shape under callgrind")
    parser.add_argument("--instructions", action="store_true", help="count instructions under callgrind")
    parser.add_argument("--child", choices=SHAPES, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        run_reports(args.child, args.count)
        return
    for shape in args.only:
        if args.instructions:
            count = args.count or 20
            per_report = [(_instructions(shape, 2 * count) - _instructions(shape, count)) / count
                          for _ in range(args.repeats)]
            print(f"{shape:16}: {statistics.median(per_report):10,.0f} instructions per report (median of "
                  f"{args.repeats}; {min(per_report):,.0f} to {max(per_report):,.0f})", flush=True)
        else:
            count = args.count or 200
            seconds = run_reports(shape, count)
            print(f"{shape:16}: {seconds / count * 1e6:8.1f} us per report ({count} reports)", flush=True)


if __name__ == "__main__":
    main()
