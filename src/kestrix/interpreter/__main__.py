"""Command line: compile the Morvel functions of a model file and print their listings.

    python -m kestrix.interpreter MODEL.py [FUNCTION ...] [--metadata]

Without function names, each function of the model is compiled in a request
of its own, so a refused function keeps none of the others from being listed;
each distinct refusal is printed once, with the functions it keeps from
compiling, and a summary line ends the run. The functions named are compiled
together. Exit status: 0 when every function compiled, 1 when one or more were
refused, 2 for a missing file or function or a model that does not load, 3 for
an internal error of the front end.
"""

from __future__ import annotations

import argparse
import difflib
import importlib._bootstrap
import importlib._bootstrap_external
import importlib.util
import inspect
import re
import signal
import sys
import traceback
from dataclasses import dataclass, field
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


# The files of the import system's frames as a traceback names them ("<frozen
# importlib._bootstrap>" where the interpreter has them frozen in). Python leaves
# these frames out of its own report of a module that fails while it runs.
_IMPORT_SYSTEM_FILES = frozenset(
    func.__code__.co_filename
    for func in (importlib._bootstrap._call_with_frames_removed, importlib._bootstrap_external.SourceLoader.get_code))


def _is_loader_frame(filename: str) -> bool:
    """A frame of this command line or of the import system that runs the model."""
    return filename in _IMPORT_SYSTEM_FILES or filename == _load_model.__code__.co_filename


def _drop_loader_frames(report: traceback.TracebackException, seen: set[int] | None = None) -> None:
    """Leaves the frames of the model (and of what it calls) in `report` and in
    the exceptions chained to it."""
    seen = set() if seen is None else seen
    if id(report) in seen:
        return
    seen.add(id(report))
    report.stack = traceback.StackSummary.from_list(
        [frame for frame in report.stack if not _is_loader_frame(frame.filename)])
    for chained in (report.__cause__, report.__context__, *(getattr(report, "exceptions", None) or ())):
        if chained is not None:
            _drop_loader_frames(chained, seen)


def _print_load_error(path: Path, exc: BaseException) -> None:
    """The error of a model that fails while Python runs it, as Python shows it:
    the model's frames with their source lines, or for a syntax error the line
    and a caret under the fault."""
    report = traceback.TracebackException.from_exception(exc)
    _drop_loader_frames(report)
    print(f"error: cannot load {path}:", file=sys.stderr)
    print("".join(report.format()), end="", file=sys.stderr)


def _defines_function(obj: Any) -> bool:
    """`obj` is a function defined with `def`, or a wrapper around one made with
    `functools.wraps` (as `functools.lru_cache` makes): the `__wrapped__` links
    are followed by `inspect.unwrap`, as `Program.compile` follows them when it
    reads the signature and the source of what it is given."""
    try:
        return inspect.isfunction(inspect.unwrap(obj))
    except Exception:  # a loop of links, or an object whose attributes cannot be read
        return inspect.isfunction(obj)


def _of_model(module: ModuleType, obj: Any) -> bool:
    """A function that the model itself defines (a wrapper carries the module of
    the function it wraps)."""
    try:
        return _defines_function(obj) and getattr(obj, "__module__", None) == module.__name__
    except Exception:  # a wrapper whose attributes cannot be read
        return False


def _is_morvel_function(module: ModuleType, obj: Any) -> bool:
    """A function defined in the model whose parameters all carry annotations.

    A function whose signature cannot be read is selected: compiling it
    reports why.
    """
    try:
        return _is_annotated_function(module, obj)
    except Exception:  # a wrapper whose attributes cannot be read (named, compiling it reports why)
        return False


def _is_annotated_function(module: ModuleType, obj: Any) -> bool:
    if isinstance(obj, type) or not _of_model(module, obj):
        return False
    if not isinstance(getattr(obj, "__name__", None), str) or obj.__name__.startswith("_"):
        return False
    try:
        params = inspect.signature(obj).parameters.values()
    except (TypeError, ValueError):
        return True
    annotated = [p.annotation is not inspect.Parameter.empty for p in params]
    try:
        annotations = getattr(inspect.unwrap(obj), "__annotations__", None)
    except ValueError:
        return True
    has_return = isinstance(annotations, dict) and "return" in annotations
    return all(annotated) and (has_return or any(annotated))


def _missing_function(module: ModuleType, name: str) -> str:
    """The message for a function name the model does not define, with the
    closest names it does define."""
    defined = [key for key, obj in vars(module).items() if not isinstance(obj, type) and _of_model(module, obj)]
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
        if isinstance(obj, type) or not _defines_function(obj):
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
    # The default makes the names optional (argparse otherwise counts a
    # positional that takes any number of values among the required ones).
    parser.add_argument("functions", nargs="*", default=[], help="functions to compile (default: all)")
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
        _print_load_error(path, exc)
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


# Where a refusal is placed: the function or class its text begins with
# ("In function 'helper$Int' (shop.py), line 2: ..."), or the one its
# definition note names ("In function 'helper' (shop.py), line 1: the function
# is defined here"). A note that places it at a statement of another function
# ("... error raised while compiling this statement") says where it was met,
# not where it is.
_PLACE = re.compile(r"In (function|class) '([^']*)'")
_DEFINED_HERE = (": the function is defined here", ": the class is defined here")


def _refused_function(exc: BaseException) -> str | None:
    """The name of the function whose own definition holds the fault the
    refusal `exc` reports, or None when that is a class or not told."""
    placed = _PLACE.match(str(exc))
    if placed is None:
        notes = getattr(exc, "__notes__", None)
        for note in notes if isinstance(notes, list) else ():
            first_line = str(note).partition("\n")[0]
            placed = _PLACE.match(first_line)
            if placed is not None and first_line.endswith(_DEFINED_HERE):
                break
            placed = None
    if placed is None or placed.group(1) != "function":
        return None
    # A registered name carries the types of its parameters after '$'.
    return placed.group(2).partition("$")[0]


@dataclass
class _Refusal:
    """One refusal and the functions of the run it refused."""

    shown: BaseException
    holders: list[str] = field(default_factory=list)  # functions whose own definition holds the fault
    reaching: list[str] = field(default_factory=list)  # functions refused only because they reach it


def _plural(count: int, word: str) -> str:
    return f"{count} {word}" if count == 1 else f"{count} {word}s"


def _compile_one_by_one(prog: Any, funcs: list[Callable[..., Any]], metadata: bool, model: str) -> int:
    """Every function of the model, each in a request of its own, so that a
    refused one keeps none of the others from being listed.

    Functions that call a refused helper are refused with the helper's error:
    a refusal is the same when its type and text are (the text names the
    function, file and line of the fault; the notes differ with where it was
    met). Each is printed once, after the listings, with the functions it
    keeps from compiling, and a summary line ends the run.
    """
    listed: set[str] = set()
    refusals: dict[tuple[str, str], _Refusal] = {}
    compiled = 0
    for func in funcs:
        try:
            prog.compile(func)
        except (ValueError, TypeError) as exc:  # a refusal of the model
            refusal = refusals.setdefault((type(exc).__name__, str(exc)), _Refusal(exc))
            name = func.__name__
            if _refused_function(exc) == name:
                if not refusal.holders:
                    refusal.shown = exc  # its notes place it at the function's own definition
                refusal.holders.append(name)
            else:
                refusal.reaching.append(name)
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
    for index, refusal in enumerate(refusals.values()):
        if index:
            print(file=sys.stderr)
        _print_error(refusal.shown)
        if refusal.reaching:
            print("Not compiled because of this refusal: " + ", ".join(refusal.reaching), file=sys.stderr)
    reaching = sum(len(refusal.reaching) for refusal in refusals.values())
    print(f"{model}: {_plural(compiled, 'function')} compiled, {_plural(len(refusals), 'refusal')}, "
          f"{_plural(reaching, 'function')} not compiled because {'it uses' if reaching == 1 else 'they use'} "
          "a refused function or class", file=sys.stderr)
    return 1 if refusals else 0


if __name__ == "__main__":
    if hasattr(signal, "SIGPIPE"):
        # A reader that stops early (`... | head`) ends the run quietly, as it
        # ends any command-line tool, instead of with a BrokenPipeError.
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
