"""Compile-speed benchmark of long function bodies.

Generates one function per size whose body holds N statements of the kinds the
statement compiler handles (assignments, augmented assignments to variables and
list elements, annotated declarations, asserts with f-string messages), and one
function returning a nested list literal of N rows that needs an element
conversion in every row. Prints the front end's time per statement beside
CPython's own ``compile()`` of the same source; both should grow linearly.

    python bench/statement_bodies.py [--sizes 1000 4000 16000]
"""

from __future__ import annotations

import argparse
import importlib.util
import sys
import tempfile
import time
from pathlib import Path

STATEMENTS = [
    "    x += 1",
    "    y{k} = x + {i}",
    "    l[0] += k",
    '    assert x, f"x={{x}} at {i}"',
    "    k = x",
]


def generate(size: int) -> str:
    body = [f"def body_{size}(a: int, l: list[float]) -> int:", "    x = a", "    k: float = 0.5"]
    for i in range(size):
        body.append(STATEMENTS[i % len(STATEMENTS)].format(i=i, k=i % 50))
    body.append("    return x")
    rows = ", ".join("[n, 1]" for _ in range(size))
    literal = [f"def rows_{size}(n: int) -> list[list[float]]:", f"    return [{rows}]"]
    return "\n".join(body + [""] + literal) + "\n"


def compile_one(func) -> float:
    from kestrix.interpreter.ast_extraction import extract_function_source_and_ast
    from kestrix.interpreter.constant_registry import ConstantRegistry
    from kestrix.interpreter.dataclass_registry import DataclassRegistry
    from kestrix.interpreter.function_registry import FunctionRegistry
    from kestrix.interpreter.instruction_generator import _generate_instructions
    from kestrix.interpreter.signature_extraction import _extract_function_signature

    t0 = time.perf_counter()
    node, lines, filename = extract_function_source_and_ast(func)
    registry = DataclassRegistry()
    signature = _extract_function_signature(func, registry, node)
    _generate_instructions(
        node, signature, registry, func.__name__, ConstantRegistry(), lines, filename, func,
        FunctionRegistry(), None, [a.arg for a in node.args.args], None,
    )
    return time.perf_counter() - t0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 4000, 16000])
    args = parser.parse_args()

    print("statements  body (s)  us/stmt  rows literal (s)  us/row  compile() (s)")
    with tempfile.TemporaryDirectory() as tmp:
        for size in args.sizes:
            path = Path(tmp) / f"bench_bodies_{size}.py"
            source = generate(size)
            path.write_text(source)
            t0 = time.perf_counter()
            compile(source, str(path), "exec")
            cpython = time.perf_counter() - t0
            module_spec = importlib.util.spec_from_file_location(path.stem, path)
            module = importlib.util.module_from_spec(module_spec)
            sys.modules[path.stem] = module
            module_spec.loader.exec_module(module)
            body = compile_one(getattr(module, f"body_{size}"))
            rows = compile_one(getattr(module, f"rows_{size}"))
            print(f"{size:10d} {body:9.3f} {body / size * 1e6:8.1f} {rows:17.3f} {rows / size * 1e6:7.1f} "
                  f"{cpython:14.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
