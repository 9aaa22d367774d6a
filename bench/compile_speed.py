"""Compile-speed benchmark of the Morvel front end.

Generates models of growing size over a few shared dataclasses, in the shape of
real models: most functions branch and loop, call a helper function and a
method, and use built-in functions. Each size is compiled with ``Program`` in a
fresh subprocess; for each size the benchmark prints the front end's time per
function and per source line beside CPython's own ``compile()`` of the same
source, their ratio, the memory the compiled program holds per function and the
peak resident memory, then a row per phase (intake, registration, compilation,
hand-off, freeing). ``compile()`` compiles the model as importing it would (the
benchmark's own ``__future__`` import does not leak into it). The memory held is
counted after a compile with the program still alive, in passes of their own:
the Python objects by ``tracemalloc``, the C++ heap by the C library's counters
(glibc's ``mallinfo2``) less the Python objects that live in it. The front end
and ``compile()`` are timed alternately, and each figure is the best of
``--repeat`` runs, so that a busy moment of a shared machine weighs on neither
side. The sizes are measured in ``--rounds`` rounds, one subprocess per size and
round, taking turns, so that a busy stretch of the machine falls on every size
alike; each time (and each phase) is the best over all rounds, memory the
largest. Each of these runs, a stage, is announced on standard error as it
starts; the tables go to standard output at the end.

    python bench/compile_speed.py [--sizes 10 100 1000 10000] [--repeat 5] [--rounds 3]
"""

from __future__ import annotations

import argparse
import ctypes
import gc
import importlib.util
import json
import subprocess
import sys
import tempfile
import time
import tracemalloc
from pathlib import Path

HEADER = '''\
import math
from dataclasses import dataclass
from enum import Enum


class Mode(Enum):
    IDLE = 1
    BUSY = 2
    DOWN = 3


@dataclass
class Server:
    load: int
    rate: float
    mode: Mode
    history: list[float]

    def busy(self) -> bool:
        return self.mode == Mode.BUSY and self.load > 0

    def record(self, value: float) -> None:
        self.history.append(value)


@dataclass
class Queue:
    length: int
    capacity: int
    waits: list[int]
    server: Server
'''

BODY = '''
def step_{i}(q: Queue, arrivals: int, service: float, cost: float) -> float:
    served: int = q.length - arrivals * {k}
    if served < 0:
        served = 0
    elif served > q.capacity:
        served = q.capacity
    total = 0.0
    for j in range(arrivals):
        total += service * j
    for w in q.waits:
        if w > {k}:
            break
        total = total + w
    n = 0
    while n < served and n < {k}:
        n += 1
    q.length = q.length + arrivals - served
    penalty = cost * helper_{i}(q.length, served)
    if q.server.busy():
        penalty = penalty * 2.0
    q.server.record(penalty)
    backlog = min(q.capacity - q.length, len(q.waits))
    return total - penalty + abs(service) * math.sqrt(service * service + {k}.0) - backlog


def helper_{i}(a: int, b: int) -> float:
    if a > b:
        return (a - b) * 0.5 + a * b / {k}.0
    return max(a, b) * 0.25
'''

PHASES = ("intake", "registration", "compilation", "hand-off", "freeing")


def compile_like_import(source: str, filename: str):
    """CPython's compile of a module's source, with the flags an import uses:
    nothing inherited from this file's ``__future__`` imports."""
    return compile(source, filename, "exec", dont_inherit=True)


def generate(n_functions: int) -> str:
    parts = [HEADER]
    for i in range(max(n_functions // 2, 1)):
        parts.append(BODY.format(i=i, k=i % 7 + 1))
    return "\n".join(parts)


class _PhaseClock:
    """Wraps the driver's steps to split one compile into its phases: each
    phase is charged its own time, less the time of the phases it calls."""

    def __init__(self) -> None:
        self.seconds = dict.fromkeys(PHASES, 0.0)
        self._nested = [0.0]

    def wrap(self, owner, name: str, phase: str):
        original = getattr(owner, name)

        def timed(*args, **kwargs):
            self._nested.append(0.0)
            t0 = time.perf_counter()
            try:
                return original(*args, **kwargs)
            finally:
                spent = time.perf_counter() - t0
                inner = self._nested.pop()
                self.seconds[phase] += spent - inner
                self._nested[-1] += spent

        setattr(owner, name, timed)
        return original


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
        "keepcost")]


def _malloc_in_use() -> int | None:
    """Bytes the C library's allocator has handed out and not taken back
    (glibc), or None where that count is not available."""
    try:
        mallinfo2 = ctypes.CDLL(None).mallinfo2
    except (OSError, AttributeError):
        return None
    mallinfo2.restype = _MallInfo2
    info = mallinfo2()
    return info.uordblks + info.hblkhd


# Python's own allocator serves requests up to this size from its arenas;
# larger ones come from the C library's allocator.
_PY_SMALL_REQUEST = 512


def held_memory(compile_program) -> dict[str, float | None]:
    """What a compiled program holds: the Python objects it keeps (tracemalloc)
    and the C++ heap (the C library's count, less the Python objects in it).
    ``compile_program`` compiles and returns the program, kept alive here."""
    gc.collect()
    before = _malloc_in_use()
    prog = compile_program()
    gc.collect()
    after = _malloc_in_use()
    del prog
    gc.collect()
    tracemalloc.start()
    prog = compile_program()
    gc.collect()
    python_bytes = tracemalloc.get_traced_memory()[0]
    python_in_malloc = sum(trace.size for trace in tracemalloc.take_snapshot().traces
                           if trace.size > _PY_SMALL_REQUEST)
    tracemalloc.stop()
    del prog
    gc.collect()
    cxx_bytes = None if before is None else max(after - before - python_in_malloc, 0)
    return {"python_bytes": python_bytes, "cxx_bytes": cxx_bytes}


def handed_off(prog) -> None:
    """What the backend takes of a compiled program, made as it would be
    (the program makes them when they are first read)."""
    prog._data_model
    prog._compiled_module


def measure(path: Path, repeat: int) -> dict[str, float]:
    """Runs in the child: import the model, compile it, report times and memory."""
    import resource

    from kestrix import program as program_module
    from kestrix.program import Program

    source = path.read_text()
    module_spec = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(module_spec)
    sys.modules[path.stem] = module
    module_spec.loader.exec_module(module)
    entries = [f for name, f in vars(module).items() if callable(f) and name.startswith("step_")]

    best_front = best_with_free = best_cpython = float("inf")
    functions = 0
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        prog = Program()
        prog.compile(*entries)
        handed_off(prog)
        t1 = time.perf_counter()
        functions = len(prog.compiled_functions())
        t2 = time.perf_counter()
        del prog
        t3 = time.perf_counter()
        best_front = min(best_front, t1 - t0)
        best_with_free = min(best_with_free, (t1 - t0) + (t3 - t2))
        t0 = time.perf_counter()
        compile_like_import(source, str(path))
        best_cpython = min(best_cpython, time.perf_counter() - t0)
    peak_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

    # One more compile with the phases timed apart (the wrappers cost a little).
    clock = _PhaseClock()
    ast_extraction = program_module.ast_extraction
    originals = [
        (ast_extraction, "extract_function_source_and_ast",
         clock.wrap(ast_extraction, "extract_function_source_and_ast", "intake")),
        (ast_extraction, "_extract_function_for_registration",
         clock.wrap(ast_extraction, "_extract_function_for_registration", "intake")),
        (ast_extraction, "extract_method_from_dataclass",
         clock.wrap(ast_extraction, "extract_method_from_dataclass", "intake")),
        (Program, "_register", clock.wrap(Program, "_register", "registration")),
        (Program, "_drain", clock.wrap(Program, "_drain", "compilation")),
        (Program, "_make_data_model", clock.wrap(Program, "_make_data_model", "hand-off")),
    ]
    gc.collect()
    prog = Program()
    prog.compile(*entries)
    handed_off(prog)
    t0 = time.perf_counter()
    del prog
    clock.seconds["freeing"] = time.perf_counter() - t0
    for owner, name, original in originals:
        setattr(owner, name, original)

    def compile_program():
        prog = Program()
        prog.compile(*entries)
        handed_off(prog)
        return prog

    held = held_memory(compile_program)
    return {
        "functions": functions,
        "lines": len(source.splitlines()),
        "front_end_s": best_front,
        "with_freeing_s": best_with_free,
        "cpython_compile_s": best_cpython,
        "peak_rss_mb": peak_rss / 1024.0,
        **held,
        "phases": clock.seconds,
    }


def combine(runs: list[dict]) -> dict:
    """One row from the rounds of one size: each time (and each phase) the
    best of all rounds, memory the largest."""
    row = dict(runs[0])
    for key in ("front_end_s", "with_freeing_s", "cpython_compile_s"):
        row[key] = min(r[key] for r in runs)
    row["phases"] = {phase: min(r["phases"][phase] for r in runs) for phase in PHASES}
    for key in ("peak_rss_mb", "python_bytes", "cxx_bytes"):
        values = [r[key] for r in runs if r[key] is not None]
        row[key] = max(values) if values else None
    return row


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10, 100, 1000, 10000])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.child:
        print(json.dumps(measure(Path(args.child), args.repeat)))
        return 0

    runs: dict[int, list[dict]] = {size: [] for size in args.sizes}
    rounds = max(args.rounds, 1)
    stages = rounds * len(args.sizes)
    with tempfile.TemporaryDirectory() as tmp:
        for size in args.sizes:
            (Path(tmp) / f"bench_model_{size}.py").write_text(generate(size))
        for round_index in range(rounds):
            for size_index, size in enumerate(args.sizes):
                # Progress on standard error, one line a stage: the table on
                # standard output comes once every stage is done.
                stage = round_index * len(args.sizes) + size_index + 1
                print(f"compile_speed: stage {stage} of {stages}: round {round_index + 1} of {rounds}, "
                      f"the model of {size} functions", file=sys.stderr, flush=True)
                path = Path(tmp) / f"bench_model_{size}.py"
                out = subprocess.run(
                    [sys.executable, __file__, "--child", str(path), "--repeat", str(args.repeat)],
                    check=True, capture_output=True, text=True)
                runs[size].append(json.loads(out.stdout.strip().splitlines()[-1]))
    rows = [combine(runs[size]) for size in args.sizes]

    print("front end: intake, registration, compilation and hand-off; freeing the program "
          "is its own phase below")
    print("functions  lines   front end (s)  us/function  us/line  compile() (s)  ratio  "
          "ratio with freeing  peak RSS (MB)")
    for r in rows:
        per_fn = r["front_end_s"] / r["functions"] * 1e6
        per_line = r["front_end_s"] / r["lines"] * 1e6
        ratio = r["front_end_s"] / r["cpython_compile_s"]
        ratio_free = r["with_freeing_s"] / r["cpython_compile_s"]
        print(f"{r['functions']:9d} {r['lines']:6d} {r['front_end_s']:15.4f} {per_fn:12.1f} "
              f"{per_line:8.1f} {r['cpython_compile_s']:14.4f} {ratio:6.2f} {ratio_free:19.2f} "
              f"{r['peak_rss_mb']:13.1f}")

    print("\nmemory held by the compiled program, KB/function:")
    print("functions        Python objects      C++ heap         total")
    for r in rows:
        python_kb = r["python_bytes"] / r["functions"] / 1024.0
        if r["cxx_bytes"] is None:
            print(f"{r['functions']:9d} {python_kb:21.1f} {'n/a':>13s} {'n/a':>13s}")
            continue
        cxx_kb = r["cxx_bytes"] / r["functions"] / 1024.0
        print(f"{r['functions']:9d} {python_kb:21.1f} {cxx_kb:13.1f} {python_kb + cxx_kb:13.1f}")

    print("\nphases, us/function:")
    print("functions " + "".join(f"{p:>14s}" for p in PHASES))
    for r in rows:
        print(f"{r['functions']:9d} " + "".join(
            f"{r['phases'][p] / r['functions'] * 1e6:14.1f}" for p in PHASES))

    for small, large in zip(rows, rows[1:]):
        print(f"\n{large['functions']} vs {small['functions']} functions: "
              f"{large['front_end_s'] / small['front_end_s']:.1f}x the time "
              f"(compile() of the same sources: "
              f"{large['cpython_compile_s'] / small['cpython_compile_s']:.1f}x)", end="")
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
