"""Compile-speed benchmark of the Morvel front end.

Generates models of growing size (N functions over a few shared dataclasses),
compiles each with ``Program`` in a fresh subprocess, and prints, for each size,
the front end's time per function and per source line beside CPython's own
``compile()`` of the same source, their ratio, and the peak resident memory.

    python bench/compile_speed.py [--sizes 10 100 1000] [--repeat 3]
"""

from __future__ import annotations

import argparse
import importlib.util
import json
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

HEADER = '''\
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
    q.length = q.length + arrivals - served
    q.server.load += served
    backlog = q.capacity - q.length
    waits = q.waits + [backlog, served]
    ratio = service / (q.server.rate + {k}.5)
    busy = q.server.mode == Mode.BUSY or q.length > {k}
    penalty = cost * backlog if busy else cost * 0.5
    q.waits = waits
    return ratio * service - penalty - {k}.25 * (q.length - backlog)


def len_guard_{i}(a: int, b: int) -> float:
    return (a - b) * 0.5 + a * b / {k}.0
'''


def generate(n_functions: int) -> str:
    parts = [HEADER]
    for i in range(n_functions // 2):
        parts.append(BODY.format(i=i, k=i % 7 + 1))
    return "\n".join(parts)


def measure(path: Path, repeat: int) -> dict[str, float]:
    """Runs in the child: import the model, compile it, report times and peak memory."""
    import resource

    from kestrix.program import Program

    source = path.read_text()
    module_spec = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(module_spec)
    sys.modules[path.stem] = module
    module_spec.loader.exec_module(module)
    funcs = [f for name, f in vars(module).items()
             if callable(f) and name.startswith(("step_", "len_guard_"))]
    base_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

    best_front = best_cpython = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        Program().compile(*funcs)
        best_front = min(best_front, time.perf_counter() - t0)
        t0 = time.perf_counter()
        compile(source, str(path), "exec")
        best_cpython = min(best_cpython, time.perf_counter() - t0)
    peak_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return {
        "functions": len(funcs),
        "lines": len(source.splitlines()),
        "front_end_s": best_front,
        "cpython_compile_s": best_cpython,
        "peak_rss_mb": peak_rss / 1024.0,
        "growth_mb": (peak_rss - base_rss) / 1024.0,
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10, 100, 1000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.child:
        print(json.dumps(measure(Path(args.child), args.repeat)))
        return 0

    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for size in args.sizes:
            path = Path(tmp) / f"bench_model_{size}.py"
            path.write_text(generate(size))
            out = subprocess.run(
                [sys.executable, __file__, "--child", str(path), "--repeat", str(args.repeat)],
                check=True, capture_output=True, text=True)
            rows.append(json.loads(out.stdout.strip().splitlines()[-1]))

    print(textwrap.dedent("""\
        functions  lines   front end (s)  us/function  us/line  compile() (s)  ratio  peak RSS (MB)  growth (MB)"""))
    for r in rows:
        per_fn = r["front_end_s"] / r["functions"] * 1e6
        per_line = r["front_end_s"] / r["lines"] * 1e6
        ratio = r["front_end_s"] / r["cpython_compile_s"]
        print(f"{r['functions']:9d} {r['lines']:6d} {r['front_end_s']:15.4f} {per_fn:12.1f} "
              f"{per_line:8.1f} {r['cpython_compile_s']:14.4f} {ratio:6.2f} "
              f"{r['peak_rss_mb']:13.1f} {r['growth_mb']:12.1f}")
    if len(rows) >= 2:
        small, large = rows[-2], rows[-1]
        print(f"\n{large['functions']} vs {small['functions']} functions: "
              f"{large['front_end_s'] / small['front_end_s']:.1f}x the time")
    return 0


if __name__ == "__main__":
    sys.exit(main())
