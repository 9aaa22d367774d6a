"""Benchmark of a program that several threads use at once: how long a thread
waits for the program while others take it again and again, and how the
program is shared among them.

Three measurements, each in a process of its own, on one program that has
compiled `step`:

- read-beside-loop: one thread requests `compile(step)` without pause; the
  main thread makes reads (`compiled_count`) with a short pause between them.
  The wait of each read: median, 99th percentile, longest.
- two-requesters: two threads request `compile(step)` without pause. Requests
  per thread and in all, and the smaller thread's share.
- three-and-three: three threads request and three read `compiled_functions()`.
  Requests and reads per thread, and the longest single call.

Pin it to one core for figures worth comparing:

    taskset -c 2 python bench/contended_requests.py [--seconds 5] [--only read-beside-loop ...]
"""

from __future__ import annotations

import argparse
import shutil
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

SETUP = """
import statistics, sys, threading, time
from kestrix.program import Program

def step(x: int) -> int:
    return x + 1

prog = Program()
prog.compile(step)
SECONDS = float(sys.argv[1])
"""

MEASUREMENTS = {
    "read-beside-loop": """
def loop():
    while True:
        prog.compile(step)

threading.Thread(target=loop, daemon=True).start()
time.sleep(0.1)
waits = []
stop = time.monotonic() + SECONDS
while time.monotonic() < stop:
    began = time.perf_counter()
    prog.compiled_count()
    waits.append(time.perf_counter() - began)
    time.sleep(0.002)
waits.sort()
ms = lambda s: f"{s * 1000:.3f} ms"
print(f"reads {len(waits)}; wait median {ms(statistics.median(waits))}, "
      f"p99 {ms(waits[int(len(waits) * 0.99)])}, longest {ms(waits[-1])}")
""",
    "two-requesters": """
counts = [0, 0]
stop = time.monotonic() + SECONDS

def loop(i):
    while time.monotonic() < stop:
        prog.compile(step)
        counts[i] += 1

threads = [threading.Thread(target=loop, args=(i,)) for i in range(2)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
total = sum(counts)
print(f"requests {counts[0]} + {counts[1]} = {total} ({total / SECONDS:.0f}/s); "
      f"smaller share {min(counts) / total:.3f}")
""",
    "three-and-three": """
requests = [0, 0, 0]
reads = [0, 0, 0]
longest = [0.0]
stop = time.monotonic() + SECONDS

def timed(call):
    began = time.perf_counter()
    call()
    longest[0] = max(longest[0], time.perf_counter() - began)

def request(i):
    while time.monotonic() < stop:
        timed(lambda: prog.compile(step))
        requests[i] += 1

def read(i):
    while time.monotonic() < stop:
        timed(prog.compiled_functions)
        reads[i] += 1

threads = [threading.Thread(target=f, args=(i,)) for f in (request, read) for i in range(3)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(f"requests {requests} ({sum(requests) / SECONDS:.0f}/s); reads {reads} ({sum(reads) / SECONDS:.0f}/s); "
      f"longest call {longest[0] * 1000:.1f} ms")
""",
}


def measure(name: str, folder: Path, seconds: float) -> str:
    # The front end reads `step` from its file.
    script = folder / f"{name.replace('-', '_')}.py"
    script.write_text(SETUP + textwrap.dedent(MEASUREMENTS[name]))
    # A thread that never gets the program would keep the process running: a
    # measurement ends at four times its length.
    limit = seconds * 4 + 10
    try:
        done = subprocess.run([sys.executable, str(script), str(seconds)], capture_output=True, text=True,
                              timeout=limit)
    except subprocess.TimeoutExpired:
        return f"no result in {limit:.0f} s (a thread waited for the program all along)"
    if done.returncode != 0:
        return f"failed with status {done.returncode}: {done.stderr.strip()}"
    return done.stdout.strip()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=5.0, help="length of each measurement (default 5)")
    parser.add_argument("--only", nargs="+", choices=list(MEASUREMENTS), help="the measurements to run")
    args = parser.parse_args()
    folder = Path(tempfile.mkdtemp(prefix="contended_requests_"))
    try:
        for name in args.only or list(MEASUREMENTS):
            print(f"{name}: {measure(name, folder, args.seconds)}", flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
