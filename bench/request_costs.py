"""Benchmark of requests: what one request costs as a program grows, and the
command line's run over a whole model.

The measurements, each on generated models of the shape of bench/compile_speed.py
(dataclasses, an enum, helpers, loops and branches):

- refusal: the time of one refused request made after 50 and after 1,500
  successful requests of one program (the median of several refusals).
- requests: a long-lived program compiling one function per request; the time
  per request over the first 1,000 requests and over requests 9,000 to 10,000.
- cli-refusals: the command line on a model of 2,000 functions, one in four
  refused, against the same model with those functions mended; time and peak
  resident memory of the whole process.
- cli-size: the command line on models of 500 and 4,000 functions that all
  compile: time per function.
- note-refusals: refused chained comparisons and pops with an index, whose
  notes write the statement out, in several places (a return, an `if`, a
  `while` test, after `and`): the median time of one refusal of each kind, and
  of all of them in a row.
- cold: requests that read a function's text for the first time. Each model
  file is written and imported just before it is asked for, so the line cache
  holds nothing of it, and each request is the first of a new program:
  `request` compiles a function of the model (with the helper, methods and
  classes it reaches), `refusal` asks for a function refused for its
  signature, whose refusal carries the note that quotes the function's `def`
  line. Beside each, the same request with the text already in the line cache:
  `request-cached` is a new program's first request on a model another program
  has read, `refusal-cached` the same refusal asked again of the same program.
  Before the timed requests, one request of the same kind is made and not
  counted, so that what the process does once (first imports, first lookups)
  falls outside the figures. It prints the minimum and the median time per
  request.

Pin it to one core for figures worth comparing:

    taskset -c 2 python bench/request_costs.py [--only refusal requests cli-refusals cli-size note-refusals cold]

`cold` and `note-refusals` can count instructions instead of time: with
`--instructions`, each of their cases runs in a process of its own under
valgrind's callgrind (with PYTHONHASHSEED=0), which collects only inside the
front end's request (`RequestGate::run`, where a request begins and ends) and
writes one dump per request; the figure is the median of the requests'
totals, after the requests that are not counted. `--samples` sets the number
of requests per case of `cold` (30 for time, 20 under callgrind, where a case
takes a few seconds); `--callgrind-dir` keeps the dumps for
`callgrind_annotate`:

    python bench/request_costs.py --only cold --instructions --callgrind-dir /tmp/cg

For `note-refusals`, each kind (chain, pop) runs in a process of its own:
each function of the kind is refused once, uncounted (that refusal reads the
function's text), then once more, counted; `--samples` sets the functions of
each form of the kind (5 under callgrind). It prints the median of each
form's refusals and their mean, one refusal of each form.

To compare two builds, keep each in a virtual environment of its own and run
the benchmark with each environment's Python in turn, several times, pinned
to the same core.
"""

from __future__ import annotations

import argparse
import importlib.util
import linecache
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from compile_speed import BODY, HEADER  # noqa: E402

# A function refused in its body: the name it reads is nowhere.
REFUSED_BODY = '''
def refused_{i}(q: Queue, k: int) -> float:
    return q.server.rate * k + no_such_name_{i}
'''

# The same function mended.
MENDED_BODY = '''
def refused_{i}(q: Queue, k: int) -> float:
    return q.server.rate * k + {i}.0
'''


# Functions refused for a chained comparison or a pop with an index, each
# with a note that writes the statement out.
NOTE_REFUSALS = {
    "chain": [
        "def chain_{i}(xs: list[int], x: int) -> bool:\n    return 0 < x <= {i}\n",
        "def chain_{i}(xs: list[int], x: int) -> bool:\n    return len(xs) < xs.pop() < {i}\n",
        "def chain_{i}(xs: list[int], x: int) -> int:\n    n = 0\n    while len(xs) > 0 and 0 < xs.pop() < {i}:\n"
        "        n += 1\n    return n\n",
        "def chain_{i}(xs: list[int], x: int) -> int:\n    if not 0 <= x < {i}:\n        return 1\n    return 0\n",
    ],
    "pop": [
        "def pop_{i}(xs: list[int], x: int) -> int:\n    return xs.pop(0) + {i}\n",
        "def pop_{i}(xs: list[int], x: int) -> bool:\n    return len(xs) < xs.pop(x) < {i}\n",
        "def pop_{i}(xs: list[int], x: int) -> int:\n    n = 0\n    while len(xs) > 1 and xs.pop(0) < {i}:\n"
        "        n += 1\n    return n\n",
        "def pop_{i}(xs: list[int], x: int) -> int:\n    if x > 0 and xs.pop(-2) > {i}:\n        return 1\n    return 0\n",
    ],
}


# The model of the cold requests: HEADER and ten step/helper pairs, then a
# function refused for the type of a parameter (a set), whose refusal carries
# the note of the function's definition.
COLD_MODEL_PAIRS = 10
REFUSED_SIGNATURE = '''
def takes_set(q: Queue, s: set) -> int:
    return q.length + len(s)
'''
COLD_CASES = ("request", "request-cached", "refusal", "refusal-cached")
# Where a request begins and ends: the one function of the front end that
# callgrind collects in, with a dump of the counts after each call. Given one
# pattern for both options, callgrind collects but writes no dumps, so each
# names it by a pattern of its own.
REQUEST_FUNCTION = "kx::RequestGate::run(*"
REQUEST_FUNCTION_DUMP = "*::RequestGate::run(*"


def progress(text: str) -> None:
    print(f"request_costs: {text}", file=sys.stderr, flush=True)


def model_source(pairs: int, refused: int = 0, mended: bool = False) -> str:
    """`pairs` step/helper pairs, and `refused` refused functions (or their
    mended form) spread evenly among them."""
    parts = [HEADER]
    for i in range(pairs):
        parts.append(BODY.format(i=i, k=i % 7 + 1))
        if (i + 1) * refused // pairs != i * refused // pairs:
            parts.append((MENDED_BODY if mended else REFUSED_BODY).format(i=i))
    return "\n".join(parts)


def load(path: Path):
    module_spec = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(module_spec)
    sys.modules[path.stem] = module
    module_spec.loader.exec_module(module)
    return module


def bench_refusal(directory: Path) -> None:
    from kestrix.program import Program

    path = directory / "bench_refusal_model.py"
    path.write_text(model_source(1600) + REFUSED_BODY.format(i=0))
    module = load(path)
    steps = [getattr(module, f"step_{i}") for i in range(1600)]
    prog = Program()
    made = 0
    for mark in (50, 1500):
        while made < mark:
            prog.compile(steps[made])
            made += 1
        times = []
        for _ in range(15):
            t0 = time.perf_counter()
            try:
                prog.compile(module.refused_0)
            except ValueError:
                pass
            times.append(time.perf_counter() - t0)
        print(f"refusal after {mark:5d} requests: {statistics.median(times) * 1e3:8.3f} ms (median of 15)")


def bench_requests(directory: Path) -> None:
    from kestrix.program import Program

    pairs = 10_000
    path = directory / "bench_requests_model.py"
    path.write_text(model_source(pairs))
    module = load(path)
    prog = Program()
    spans = {}
    t0 = time.perf_counter()
    for i in range(pairs):
        prog.compile(getattr(module, f"step_{i}"))
        if i + 1 == 1000:
            spans["first 1,000"] = (time.perf_counter() - t0) / 1000
        if i + 1 == pairs - 1000:
            t_late = time.perf_counter()
        if (i + 1) % 2000 == 0:
            progress(f"requests: {i + 1} of {pairs}")
    spans["9,001 to 10,000"] = (time.perf_counter() - t_late) / 1000
    for label, seconds in spans.items():
        print(f"one function per request, requests {label:>16}: {seconds * 1e3:7.3f} ms per request")


def run_cli(path: Path) -> tuple[float, float]:
    """Wall time and peak resident memory (MB) of one command-line run."""
    code = ("import resource, runpy, sys, time\n"
            "sys.argv = ['kestrix.interpreter', sys.argv[1]]\n"
            "t0 = time.perf_counter()\n"
            "try:\n"
            "    runpy.run_module('kestrix.interpreter', run_name='__main__')\n"
            "except SystemExit:\n"
            "    pass\n"
            "sys.stderr.write(f'@@ {time.perf_counter() - t0} '\n"
            "                 f'{resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}\\n')\n")
    done = subprocess.run([sys.executable, "-c", code, str(path)], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, check=False)
    line = [ln for ln in done.stderr.splitlines() if ln.startswith("@@ ")][-1]
    seconds, rss_kb = line.split()[1:]
    return float(seconds), int(rss_kb) / 1024.0


def bench_cli_refusals(directory: Path) -> None:
    # 2,000 functions: 750 step/helper pairs and 500 refused ones (one in four).
    figures = {}
    for mended in (False, True):
        path = directory / f"bench_cli_{'mended' if mended else 'refused'}.py"
        path.write_text(model_source(750, refused=500, mended=mended))
        progress(f"cli-refusals: {'mended' if mended else 'refused'} model")
        figures[mended] = run_cli(path)
    (t_ref, m_ref), (t_ok, m_ok) = figures[False], figures[True]
    print(f"command line, 2,000 functions, one in four refused: {t_ref:7.2f} s, peak {m_ref:7.1f} MB")
    print(f"command line, the same functions mended:            {t_ok:7.2f} s, peak {m_ok:7.1f} MB")
    print(f"ratio refused / mended: time {t_ref / t_ok:5.2f}x, peak memory {m_ref / m_ok:5.2f}x")


def bench_cli_size(directory: Path) -> None:
    per_function = {}
    for functions in (500, 4000):
        path = directory / f"bench_cli_size_{functions}.py"
        path.write_text(model_source(functions // 2))
        progress(f"cli-size: {functions} functions")
        seconds, rss = run_cli(path)
        per_function[functions] = seconds / functions
        print(f"command line, {functions:5d} functions: {seconds:7.2f} s, {seconds / functions * 1e3:6.3f} ms per "
              f"function, peak {rss:7.1f} MB")
    print(f"time per function, 4,000 / 500: {per_function[4000] / per_function[500]:5.2f}x")


def note_refusals_model(directory: Path, count: int, kinds=tuple(NOTE_REFUSALS)):
    """`count` functions of each kind of `kinds`, function i of the form i
    modulo the kind's forms."""
    path = directory / "bench_note_refusals_model.py"
    path.write_text("\n\n".join(NOTE_REFUSALS[kind][i % len(NOTE_REFUSALS[kind])].format(i=i) for kind in kinds
                                 for i in range(count)))
    return load(path)


def refuse(prog, func) -> None:
    try:
        prog.compile(func)
    except ValueError:
        return
    raise RuntimeError(f"{func.__name__} was not refused")


def bench_note_refusals(directory: Path) -> None:
    from kestrix.program import Program

    count = 100
    module = note_refusals_model(directory, count)
    prog = Program()

    def refusal_time(func) -> float:
        t0 = time.perf_counter()
        refuse(prog, func)
        return time.perf_counter() - t0

    totals = []
    for kind in NOTE_REFUSALS:
        funcs = [getattr(module, f"{kind}_{i}") for i in range(count)]
        for func in funcs:  # the first refusal of each reads the function's text
            refusal_time(func)
        rounds = [sum(refusal_time(func) for func in funcs) for _ in range(7)]
        totals.append(rounds)
        print(f"refused {kind:5}, {count} functions: {statistics.median(rounds) / count * 1e3:7.3f} ms per refusal "
              f"(median of 7 rounds)")
    print(f"all {count * len(NOTE_REFUSALS)} refusals: {statistics.median(map(sum, zip(*totals))) * 1e3:7.2f} ms")


def cold_model(directory: Path, case: str, index: int):
    """A model file written and imported now, whose text nothing has read."""
    path = directory / f"bench_cold_{case.replace('-', '_')}_{index}.py"
    path.write_text(model_source(COLD_MODEL_PAIRS) + REFUSED_SIGNATURE)
    module = load(path)
    if str(path) in linecache.cache:
        raise RuntimeError(f"the line cache holds {path} before any request")
    return module


def compile_step(prog, module) -> None:
    step = f"step_{COLD_MODEL_PAIRS // 2}"
    if not any(name.startswith(step) for name in prog.compile(getattr(module, step))):
        raise RuntimeError(f"{step} was not compiled")


def refuse_set(prog, module) -> None:
    try:
        prog.compile(module.takes_set)
    except ValueError as e:
        if not any("the function is defined here" in note for note in getattr(e, "__notes__", ())):
            raise RuntimeError("the refusal carries no note of the function's definition") from e
        return
    raise RuntimeError("takes_set was not refused")


def cold_requests(directory: Path, case: str, samples: int) -> list[float]:
    """The time of each of `samples` requests of `case`, after one of the same
    kind that is not timed."""
    from kestrix.program import Program

    ask = refuse_set if case.startswith("refusal") else compile_step
    cached = None
    if case == "request-cached":
        cached = cold_model(directory, case, 0)
        compile_step(Program(), cached)
    elif case == "refusal-cached":
        prog, cached = Program(), cold_model(directory, case, 0)
        refuse_set(prog, cached)
    times = []
    for i in range(samples + 1):
        if case in ("request", "refusal"):
            prog, module = Program(), cold_model(directory, case, i)
        elif case == "request-cached":
            prog, module = Program(), cached
        else:
            module = cached
        t0 = time.perf_counter()
        ask(prog, module)
        times.append(time.perf_counter() - t0)
    return times[1:]


def bench_cold(directory: Path, samples: int | None = None) -> None:
    samples = samples or 30
    for case in COLD_CASES:
        times = cold_requests(directory, case, samples)
        print(f"cold {case:14}: {min(times) * 1e3:7.4f} ms min, {statistics.median(times) * 1e3:7.4f} ms median "
              f"per request ({samples} requests)")


def callgrind_totals(dumps: list[Path]) -> list[int]:
    """The instructions of each dump, in the order of the dumps."""
    totals = []
    for dump in sorted(dumps, key=lambda path: int(path.suffix[1:])):
        found = [line for line in dump.read_text().splitlines() if line.startswith("totals:")]
        if not found:
            raise RuntimeError(f"no totals in {dump}")
        totals.append(int(found[-1].split()[1]))
    return totals


def bench_cold_instructions(directory: Path, samples: int | None, keep: Path | None) -> None:
    samples = samples or 20
    out_dir = keep or directory
    out_dir.mkdir(parents=True, exist_ok=True)
    for case in COLD_CASES:
        out = out_dir / f"callgrind.{case}.out"
        for old in out_dir.glob(f"{out.name}*"):
            old.unlink()
        progress(f"cold {case} under callgrind")
        done = subprocess.run(["valgrind", "--tool=callgrind", f"--toggle-collect={REQUEST_FUNCTION}",
                               f"--dump-after={REQUEST_FUNCTION_DUMP}", f"--callgrind-out-file={out}",
                               sys.executable, __file__, "--cold-child", case, "--samples", str(samples)],
                              env={**os.environ, "PYTHONHASHSEED": "0"}, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, check=False)
        if done.returncode != 0:
            raise RuntimeError(f"cold {case} under callgrind ended with status {done.returncode}:\n{done.stderr}")
        # One dump per request: the one that reads a cached case's text first,
        # then the one not counted.
        totals = callgrind_totals([path for path in out_dir.glob(f"{out.name}.*") if path.suffix[1:].isdigit()])
        expected = samples + 1 + case.endswith("-cached")
        if len(totals) != expected or 0 in totals:
            raise RuntimeError(f"callgrind counted {len(totals)} requests of {case}, not {expected}: {totals}")
        counted = totals[-samples:]
        print(f"cold {case:14}: {statistics.median(counted):12,.0f} instructions per request (median; "
              f"{min(counted):,} to {max(counted):,}, {samples} requests)")


def note_refusals_child(directory: Path, kind: str, per_form: int) -> None:
    """Each function of `kind` refused twice in a row, by one program."""
    from kestrix.program import Program

    module = note_refusals_model(directory, per_form * len(NOTE_REFUSALS[kind]), (kind,))
    prog = Program()
    for i in range(per_form * len(NOTE_REFUSALS[kind])):
        func = getattr(module, f"{kind}_{i}")
        refuse(prog, func)
        refuse(prog, func)


def bench_note_refusals_instructions(directory: Path, samples: int | None, keep: Path | None) -> None:
    per_form = samples or 5
    out_dir = keep or directory
    out_dir.mkdir(parents=True, exist_ok=True)
    for kind, forms in NOTE_REFUSALS.items():
        out = out_dir / f"callgrind.note-{kind}.out"
        for old in out_dir.glob(f"{out.name}*"):
            old.unlink()
        progress(f"note-refusals {kind} under callgrind")
        done = subprocess.run(["valgrind", "--tool=callgrind", f"--toggle-collect={REQUEST_FUNCTION}",
                               f"--dump-after={REQUEST_FUNCTION_DUMP}", f"--callgrind-out-file={out}",
                               sys.executable, __file__, "--note-child", kind, "--samples", str(per_form)],
                              env={**os.environ, "PYTHONHASHSEED": "0"}, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, check=False)
        if done.returncode != 0:
            raise RuntimeError(f"note-refusals {kind} under callgrind ended with status {done.returncode}:\n"
                               f"{done.stderr}")
        # Two dumps per function, the second counted; function i is of form
        # i modulo the forms.
        totals = callgrind_totals([path for path in out_dir.glob(f"{out.name}.*") if path.suffix[1:].isdigit()])
        functions = per_form * len(forms)
        if len(totals) != 2 * functions or 0 in totals:
            raise RuntimeError(f"callgrind counted {len(totals)} refusals of {kind}, not {2 * functions}: {totals}")
        counted = totals[1::2]
        medians = [statistics.median(counted[f::len(forms)]) for f in range(len(forms))]
        print(f"refused {kind:5}: {statistics.mean(medians):12,.0f} instructions per refusal (mean of the forms' "
              f"medians; forms {', '.join(f'{m:,.0f}' for m in medians)}; {per_form} functions a form)")


BENCHES = {"refusal": bench_refusal, "requests": bench_requests, "cli-refusals": bench_cli_refusals,
           "cli-size": bench_cli_size, "note-refusals": bench_note_refusals, "cold": bench_cold}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--only", nargs="+", choices=list(BENCHES), default=list(BENCHES))
    parser.add_argument("--samples", type=int,
                        help="requests per case of cold; functions of each form of note-refusals --instructions")
    parser.add_argument("--instructions", action="store_true",
                        help="cold and note-refusals count instructions under callgrind instead of timing")
    parser.add_argument("--callgrind-dir", type=Path, help="where --instructions keeps callgrind's dumps")
    parser.add_argument("--cold-child", choices=COLD_CASES, help=argparse.SUPPRESS)
    parser.add_argument("--note-child", choices=list(NOTE_REFUSALS), help=argparse.SUPPRESS)
    args = parser.parse_args()
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 10_000))
    with tempfile.TemporaryDirectory() as tmp:
        directory = Path(tmp)
        sys.path.insert(0, tmp)
        if args.cold_child:
            cold_requests(directory, args.cold_child, args.samples)
            return 0
        if args.note_child:
            note_refusals_child(directory, args.note_child, args.samples)
            return 0
        for name in args.only:
            progress(f"{name} ...")
            if name == "cold" and args.instructions:
                bench_cold_instructions(directory, args.samples, args.callgrind_dir)
            elif name == "note-refusals" and args.instructions:
                bench_note_refusals_instructions(directory, args.samples, args.callgrind_dir)
            elif name == "cold":
                bench_cold(directory, args.samples)
            else:
                BENCHES[name](directory)
    return 0


if __name__ == "__main__":
    sys.exit(main())
