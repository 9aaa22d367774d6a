"""Command line: compile the Morvel functions of a model file and print their listings.

    python -m kestrix.interpreter MODEL.py [FUNCTION ...] [--metadata]

Without function names, each function of the model is compiled in a request
of its own, so a refused function keeps none of the others from being listed,
and a summary line ends the run; the functions named are compiled together.
Exit status: 0 when every function compiled, 1 when one or more were refused,
2 for a missing file or function or a model that does not load, 3 for an
internal error of the front end.
"""

from __future__ import annotations

import argparse
import difflib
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


def _missing_function(module: ModuleType, name: str) -> str:
    """The message for a function name the model does not define, with the
    closest names it does define."""
    defined = [key for key, obj in vars(module).items()
               if inspect.isfunction(obj) and obj.__module__ == module.__name__]
    message = f"no function '{name}' in {module.__file__}"
    close = difflib.get_close_matches(name, defined, n=3)
    if close:
        message += "; did you mean " + " or ".join(f"'{c}'" for c in close) + "?"
    return message


def _select(module: ModuleType, names: list[str]) -> list[Callable[..., Any]]:
    if not names:
        return [obj for obj in vars(module).values() if _is_morvel_function(module, obj)]
    selected = []
    for name in names:
        obj = getattr(module, name, None)
        if not inspect.isfunction(obj):
            raise LookupError(_missing_function(module, name))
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

    if args.functions:
        return _compile_together(Program(), funcs, args.metadata)
    return _compile_one_by_one(Program(), funcs, args.metadata, args.model)


def _listings(prog: Any, names: list[str], metadata: bool) -> list[str]:
    return [prog.format_function_metadata(name) if metadata else prog.format_function_instructions(name)
            for name in names]


def _compile_together(prog: Any, funcs: list[Callable[..., Any]], metadata: bool) -> int:
    """The functions named on the command line, in one request: listed, in
    the program's order, when all of them compile."""
    try:
        prog.compile(*funcs)
    except (ValueError, TypeError) as exc:  # a refusal of the model
        _print_error(exc)
        return 1
    except Exception:  # an internal failure: show it in full, it is a bug to report
        _print_internal_error()
        return 3
    try:
        listings = _listings(prog, prog.compiled_functions(), metadata)
    except Exception:
        _print_internal_error()
        return 3
    if listings:
        print("\n\n".join(listings))
    return 0


def _compile_one_by_one(prog: Any, funcs: list[Callable[..., Any]], metadata: bool, model: str) -> int:
    """Every function of the model, each in a request of its own, so that a
    refused one keeps none of the others from being listed; a summary line
    ends the run."""
    listed: set[str] = set()
    compiled = refused = 0
    for func in funcs:
        try:
            prog.compile(func)
        except (ValueError, TypeError) as exc:  # a refusal of the model
            if refused:
                print(file=sys.stderr)
            _print_error(exc)
            refused += 1
            continue
        except Exception:  # an internal failure: show it in full, it is a bug to report
            _print_internal_error()
            return 3
        compiled += 1
        # What this request compiled: the function and what it reached that
        # an earlier request had not.
        names = [name for name in prog.compiled_functions() if name not in listed]
        try:
            listings = _listings(prog, names, metadata)
        except Exception:
            _print_internal_error()
            return 3
        if listings:
            print(("\n\n" if listed else "") + "\n\n".join(listings))
        listed.update(names)
    print(f"{model}: compiled {compiled}, refused {refused}", file=sys.stderr)
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
