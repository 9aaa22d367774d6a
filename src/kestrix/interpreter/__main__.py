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
    """A function defined in the model whose parameters all carry annotations.

    A function whose signature cannot be read is selected: compiling it
    reports why.
    """
    if not inspect.isfunction(obj) or obj.__module__ != module.__name__:
        return False
    if obj.__name__.startswith("_"):
        return False
    try:
        params = inspect.signature(obj).parameters.values()
    except (TypeError, ValueError):
        return True
    annotated = [p.annotation is not inspect.Parameter.empty for p in params]
    annotations = getattr(obj, "__annotations__", None)
    has_return = isinstance(annotations, dict) and "return" in annotations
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


REPORT_REQUEST = ("This is an internal error of the Morvel front end, not a fault of the model: please report it "
                  "with the model file and the text above.")


def _print_error(exc: BaseException) -> None:
    print(f"{type(exc).__name__}: {exc}", file=sys.stderr)
    notes = getattr(exc, "__notes__", None)
    for note in notes if isinstance(notes, list) else ():
        print(note, file=sys.stderr)


def _print_internal_error() -> None:
    traceback.print_exc()
    print(REPORT_REQUEST, file=sys.stderr)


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
    except (ValueError, TypeError) as exc:  # a refusal of the model
        _print_error(exc)
        return 1
    except Exception:  # an internal failure: show it in full, it is a bug to report
        _print_internal_error()
        return 3

    try:
        listings = [prog.format_function_metadata(name) if args.metadata else prog.format_function_instructions(name)
                    for name in prog.compiled_functions()]
    except Exception:
        _print_internal_error()
        return 3
    if listings:
        print("\n\n".join(listings))
    return 0


if __name__ == "__main__":
    sys.exit(main())
