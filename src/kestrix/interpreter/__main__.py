"""Command line: compile the Morvel functions of a model file and print their listings.

    python -m kestrix.interpreter MODEL.py [FUNCTION ...] [--metadata]
"""

from __future__ import annotations

import argparse
import importlib.util
import inspect
import sys
import traceback
from pathlib import Path
from types import ModuleType
from typing import Any, Callable


def _load_model(path: Path) -> ModuleType:
    name = "_kx_model_" + "".join(c if c.isalnum() else "_" for c in path.stem)
    module_spec = importlib.util.spec_from_file_location(name, path)
    if module_spec is None or module_spec.loader is None:
        raise ImportError(f"cannot load {path}")
    module = importlib.util.module_from_spec(module_spec)
    # Registered before it runs: dataclasses and source lookup find the module by name.
    sys.modules[name] = module
    sys.path.insert(0, str(path.parent))
    module_spec.loader.exec_module(module)
    return module


def _is_morvel_function(module: ModuleType, obj: Any) -> bool:
    """A function defined in the model whose parameters all carry annotations."""
    if not inspect.isfunction(obj) or obj.__module__ != module.__name__:
        return False
    if obj.__name__.startswith("_"):
        return False
    params = inspect.signature(obj).parameters.values()
    annotated = [p.annotation is not inspect.Parameter.empty for p in params]
    has_return = "return" in getattr(obj, "__annotations__", {})
    return all(annotated) and (has_return or any(annotated))


def _select(module: ModuleType, names: list[str]) -> list[Callable[..., Any]]:
    if not names:
        return [obj for obj in vars(module).values() if _is_morvel_function(module, obj)]
    selected = []
    for name in names:
        obj = getattr(module, name, None)
        if not inspect.isfunction(obj):
            raise LookupError(f"no function '{name}' in {module.__file__}")
        selected.append(obj)
    return selected


def _print_error(exc: BaseException) -> None:
    print(f"{type(exc).__name__}: {exc}", file=sys.stderr)
    for note in getattr(exc, "__notes__", ()):
        print(note, file=sys.stderr)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python -m kestrix.interpreter",
        description="Compile the Morvel functions of a model file and print their listings.")
    parser.add_argument("model", help="path of the model's Python file")
    parser.add_argument("functions", nargs="*", help="functions to compile (default: all)")
    parser.add_argument("--metadata", action="store_true",
                        help="print the metadata report instead of the instruction listing")
    args = parser.parse_args(argv)

    path = Path(args.model)
    if not path.is_file():
        print(f"error: no such model file: {path}", file=sys.stderr)
        return 2
    try:
        module = _load_model(path)
    except Exception as exc:  # the model itself failed to run in Python
        print(f"error: cannot load {path}: {type(exc).__name__}: {exc}", file=sys.stderr)
        return 2
    try:
        funcs = _select(module, args.functions)
    except LookupError as exc:
        print(f"error: {exc.args[0]}", file=sys.stderr)
        return 2
    if not funcs:
        print(f"error: no Morvel functions in {path}", file=sys.stderr)
        return 2

    from kestrix.program import Program

    prog = Program()
    try:
        prog.compile(*funcs)
    except ValueError as exc:
        _print_error(exc)
        return 1
    except Exception:  # an internal failure: show it in full, it is a bug to report
        traceback.print_exc()
        return 1

    for index, name in enumerate(prog.compiled_functions()):
        if index:
            print()
        if args.metadata:
            print(prog.format_function_metadata(name))
        else:
            print(prog.format_function_instructions(name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
