"""Command line: compile the Morvel functions of a model file and print their listings.

    python -m kestrix.interpreter MODEL.py [FUNCTION ...] [--metadata]

Without function names, each function of the model is compiled in a request
of its own, so a refused function keeps none of the others from being listed;
each distinct refusal is printed once, with the functions it keeps from
compiling, and a summary line counts the functions compiled, refused, and not
compiled because they use a refused function or class. The functions named are
compiled together. Listings go to standard output, everything else to standard
error. Exit status: 0 when every function compiled, 1 when one or more were
refused, 2 for a missing file or function or a model that does not load, 3 for
an internal error of the front end, 4 when the model file cannot be read or the
listings cannot be written, 130 when interrupted (Ctrl-C).
"""

from __future__ import annotations

import argparse
import difflib
import errno
import gc
import importlib._bootstrap
import importlib._bootstrap_external
import importlib.machinery
import importlib.util
import inspect
import os
import re
import signal
import stat
import sys
import traceback
from dataclasses import dataclass, field
from pathlib import Path
from types import ModuleType
from typing import Any, Callable

EXIT_COMPILED = 0
EXIT_REFUSED = 1
EXIT_NOT_LOADED = 2
EXIT_INTERNAL_ERROR = 3
EXIT_INPUT_OUTPUT = 4
EXIT_INTERRUPTED = 130
# What a shell reports for a run ended by SIGPIPE; used where the signal does not end it.
EXIT_READER_GONE = 128 + 13


class _OutputError(Exception):
    """The listings could not be written to standard output."""


def _error(message: str) -> None:
    print(f"error: {message}", file=sys.stderr)


def _to_stdout(action: Callable[[Any], object]) -> None:
    """Runs `action` on standard output; a failure to write is an
    `_OutputError` (a reader gone is a `BrokenPipeError`, left as it is)."""
    stdout = sys.stdout
    if stdout is None:
        raise _OutputError("standard output is closed")
    try:
        action(stdout)
    except BrokenPipeError:
        raise
    except (OSError, ValueError) as exc:  # ValueError: a stream closed by Python ("I/O operation on closed file")
        raise _OutputError(exc.strerror if isinstance(exc, OSError) and exc.strerror else str(exc)) from exc


def _write(text: str) -> None:
    """Writes `text` to standard output and flushes it at once: buffered or
    not, output that cannot be written fails here, before the run reports or
    counts anything on standard error."""
    def write_and_flush(stdout: Any) -> None:
        print(text, file=stdout)
        stdout.flush()

    _to_stdout(write_and_flush)


def _flush() -> None:
    if sys.stdout is not None:
        _to_stdout(lambda stdout: stdout.flush())


def _discard_output() -> None:
    """Points standard output at the null device, so that what is still
    buffered for it does not fail again when Python flushes it on exit."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, sys.stdout.fileno())
        os.close(null)
    except (AttributeError, OSError, ValueError):  # no stream, or one without a descriptor
        pass


# -- reading and loading the model -------------------------------------------


# What a path that is no regular file names, by the kind of its file.
_NOT_REGULAR = (
    (stat.S_ISDIR, "a directory"),
    (stat.S_ISFIFO, "a named pipe (FIFO)"),
    (stat.S_ISCHR, "a character device"),
    (stat.S_ISBLK, "a block device"),
    (stat.S_ISSOCK, "a socket"),
)


def _model_path_problem(path: Path) -> tuple[int, str] | None:
    """Why the model file at `path` cannot be loaded, with the exit status,
    or None when it is a file that can be read. Only a regular file is
    opened: opening a named pipe waits for a writer, a device may never end."""
    try:
        mode = path.stat().st_mode
    except (FileNotFoundError, NotADirectoryError):
        return EXIT_NOT_LOADED, f"no such model file: {path}"
    except OSError as exc:
        if exc.errno == errno.ELOOP:  # a loop of symbolic links leads to no file
            return EXIT_NOT_LOADED, f"no such model file: {path}"
        # No search permission on a folder, a name too long.
        return EXIT_INPUT_OUTPUT, f"cannot read {path}: {exc.strerror or exc}"
    if not stat.S_ISREG(mode):
        kind = next((kind for is_kind, kind in _NOT_REGULAR if is_kind(mode)), "no regular file")
        return EXIT_NOT_LOADED, f"cannot load {path}: it is {kind}, not a model file"
    try:
        with open(path, "rb"):
            pass
    except OSError as exc:  # no read permission
        return EXIT_INPUT_OUTPUT, f"cannot read {path}: {exc.strerror or exc}"
    if path.suffix not in importlib.machinery.SOURCE_SUFFIXES:
        endings = " or ".join(f"'{suffix}'" for suffix in importlib.machinery.SOURCE_SUFFIXES)
        return EXIT_NOT_LOADED, (f"cannot load {path}: Python imports a model only from a file whose name ends "
                                 f"in {endings}")
    return None


# The name the model's module is loaded under: a name of its own, so that it
# meets no module of the model's folder.
_MODEL_MODULE_PREFIX = "_kx_model_"


def _load_model(path: Path) -> ModuleType:
    name = _MODEL_MODULE_PREFIX + "".join(c if c.isalnum() else "_" for c in path.stem)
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
    print(_formatted(report), end="", file=sys.stderr)


def _formatted(report: traceback.TracebackException) -> str:
    """`report` as Python shows it, with a class of the model named as Python
    names a class of the script it runs: without the module the command line
    loaded the model as."""
    return re.sub(rf"^{_MODEL_MODULE_PREFIX}\w*\.(?=\w)", "", "".join(report.format()), flags=re.MULTILINE)


# -- the functions of the model ----------------------------------------------


def _function_behind(obj: Any) -> Any:
    """The function `obj` is compiled as: `obj` itself when it is a function
    defined with `def` whose `__wrapped__` leads to no function, else the
    function at the end of its `__wrapped__` links (as `Program.compile`
    follows them for the signature and the source), or None."""
    try:
        inner = inspect.unwrap(obj)
    except Exception:  # a loop of links, or an object whose attributes cannot be read
        inner = obj
    if inspect.isfunction(inner):
        return inner
    return obj if inspect.isfunction(obj) else None


def _defines_function(obj: Any) -> bool:
    """`obj` is a function defined with `def`, or a wrapper around one made with
    `functools.wraps` (as `functools.lru_cache` makes)."""
    return not isinstance(obj, type) and _function_behind(obj) is not None


def _of_model(module: ModuleType, obj: Any) -> bool:
    """A function that the model itself defines, or a wrapper around one: one
    whose names are the model's, or one made (by `exec`) with names of its own
    that carry the model's module name."""
    try:
        function = _function_behind(obj)
        if function is None or isinstance(obj, type):
            return False
        names = function.__globals__
        return names is vars(module) or names.get("__name__") == module.__name__
    except Exception:  # a wrapper whose attributes cannot be read
        return False


def _left_out_because(obj: Any) -> str | None:
    """Why the function `obj` of the model is not one the run compiles on its
    own, or None when it is. A function is taken when it is defined with `def`
    and all its parameters carry annotations and it has at least one (a
    return annotation, for a function without parameters); a function whose
    signature cannot be read is taken, and compiling it reports why."""
    if isinstance(obj, classmethod):
        return "a classmethod outside a class"
    function = _function_behind(obj)
    if function.__name__ == "<lambda>":
        return "a lambda: functions are compiled when they are defined with 'def'"
    try:
        params = list(inspect.signature(function, follow_wrapped=False).parameters.values())
    except (TypeError, ValueError):
        return None
    missing = [p.name for p in params if p.annotation is inspect.Parameter.empty]
    if len(missing) == 1:
        return f"parameter '{missing[0]}' has no annotation"
    if missing:
        return "parameters " + ", ".join(f"'{name}'" for name in missing) + " have no annotation"
    annotations = getattr(function, "__annotations__", None)
    if not params and not (isinstance(annotations, dict) and "return" in annotations):
        return "it has no annotations"
    return None


@dataclass
class _Selection:
    """The functions of a no-names run, in the order they are compiled, each
    with the name the model gives it, and the functions of the model left out
    with the reason."""

    functions: list[tuple[str, Callable[..., Any]]] = field(default_factory=list)
    left_out: list[tuple[str, str]] = field(default_factory=list)


def _select_all(module: ModuleType) -> _Selection:
    """Every public function the model defines whose parameters carry
    annotations, each once, and every other function of the model, named by
    the name the model gives it, with the reason it is left out.

    A module value that holds a function already taken (`staticmethod(f)`,
    `classmethod(f)`, a second name for `f`) adds nothing. Wrappers that are
    not functions themselves (`functools.lru_cache`) come first: a call
    reaches such a function only once it is registered, so each caller
    compiles alike wherever the model defines it.
    """
    taken: dict[int, int] = {}  # id of the function behind -> index in `found`
    found: list[tuple[str, Any]] = []  # the name the model gives it, the function
    named: set[int] = set()  # ids of the functions behind those left out
    left_out: list[tuple[str, str, Any]] = []  # name, reason, what it holds
    selection = _Selection()
    for name, obj in list(vars(module).items()):
        try:
            if not isinstance(name, str) or not _of_model(module, obj):
                continue
            # A leading underscore marks a helper, compiled when a function of
            # the run calls it; so does a public name for a helper that the
            # run would take.
            if name.startswith("_"):
                continue
            function = _function_behind(obj)
            reason = _left_out_because(obj)
            if reason is None and function.__name__.startswith("_"):
                continue
            if reason is not None and function.__name__ not in (name, "<lambda>"):
                # A decorator that returned a function of its own without functools.wraps.
                reason = f"it holds the function '{function.__name__}': {reason}"
        except Exception:  # a wrapper whose attributes cannot be read
            continue
        if reason is not None:
            key = id(obj if isinstance(obj, classmethod) else function)
            if key not in named:
                named.add(key)
                left_out.append((name, reason, obj))
            continue
        index = taken.get(id(function))
        if index is None:
            taken[id(function)] = len(found)
            found.append((name, obj))
        elif isinstance(found[index][1], staticmethod) and not isinstance(obj, staticmethod):
            found[index] = (name, obj)  # the function itself rather than a descriptor around it
    # A classmethod around a function the run takes adds nothing: that function is compiled.
    selection.left_out = [(name, reason) for name, reason, obj in left_out
                          if not (isinstance(obj, classmethod) and id(_function_behind(obj)) in taken)]
    selection.functions = ([(name, obj) for name, obj in found if not inspect.isfunction(obj)]
                           + [(name, obj) for name, obj in found if inspect.isfunction(obj)])
    return selection


def _missing_function(module: ModuleType, name: str) -> str:
    """The message for a function name the model does not define, with the
    closest names it does define."""
    defined = [key for key, obj in vars(module).items() if _of_model(module, obj)]
    message = f"no function '{name}' in {module.__file__}"
    close = difflib.get_close_matches(name, defined, n=3)
    if close:
        message += "; did you mean " + " or ".join(f"'{c}'" for c in close) + "?"
    return message


def _select_named(module: ModuleType, names: list[str]) -> tuple[list[tuple[str, Callable[..., Any]]], list[str]]:
    """The functions named, each with its name, and a message for each name
    that is no function of the model."""
    selected = []
    missing = []
    for name in names:
        obj = getattr(module, name, None)
        if _defines_function(obj):
            selected.append((name, obj))
        else:
            missing.append(_missing_function(module, name))
    return selected, missing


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


# -- exceptions the model's own code raises while it is compiled --------------

# The front end is the kestrix package but for the modelling package, which is
# a library the model calls; the equality functions it generates are its own.
_KESTRIX = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_MODELLING = os.path.join(_KESTRIX, "modelling")
_COMMAND_LINE = os.path.abspath(__file__)
_GENERATED_PREFIX = "<kestrix-generated"


def _under(path: str, folder: str) -> bool:
    return path == folder or path.startswith(folder + os.sep)


def _is_front_end_file(filename: str) -> bool:
    if filename.startswith("<"):  # code made from text, not read from a file
        return filename.startswith(_GENERATED_PREFIX)
    path = os.path.abspath(filename)
    return _under(path, _KESTRIX) and not _under(path, _MODELLING)


def _is_model_file(filename: str) -> bool:
    """Code of the model or of a package it brings: neither the front end's,
    nor the standard library's (frozen modules included). Code that `exec`
    made from the model's text, such as a dataclass's `__init__`, is the
    model's too."""
    if _is_front_end_file(filename):
        return False
    # The front end's own judgement of library code, which tells installed
    # packages from the standard library.
    from kestrix.interpreter.symbol_resolver import _is_standard_library_file

    try:
        return not _is_standard_library_file(filename)
    except (TypeError, ValueError):  # a file name that is no text (a lone surrogate)
        return True


def _model_frames(stack: traceback.StackSummary, *,
                  compiled: bool = False) -> list[traceback.FrameSummary] | None:
    """The frames of `stack` from the first frame of the model's code that
    the front end's innermost frame led to, or None when none did: the
    exception was raised by the front end itself (or a library it called).
    With `compiled`, the model's code counts only where the compiler called
    it, not this command line (whose own frames are the outermost)."""
    front_end = [i for i, frame in enumerate(stack) if _is_front_end_file(frame.filename)
                 and not (compiled and os.path.abspath(frame.filename) == _COMMAND_LINE)]
    if compiled and not front_end:
        return None
    inner = stack[front_end[-1] + 1 if front_end else 0:]
    first = next((i for i, frame in enumerate(inner) if _is_model_file(frame.filename)), None)
    return None if first is None else list(inner[first:])


def _keep_model_frames(report: traceback.TracebackException, model_frames: list[traceback.FrameSummary],
                       seen: set[int]) -> None:
    """Cuts `report` to `model_frames` and the exceptions chained to it to
    theirs, dropping a chained exception raised outside the model's code."""
    seen.add(id(report))
    report.stack = traceback.StackSummary.from_list(model_frames)
    for attr in ("__cause__", "__context__"):
        chained = getattr(report, attr)
        if chained is None or id(chained) in seen:
            continue
        frames = _model_frames(chained.stack)
        if frames is None:
            setattr(report, attr, None)
            if attr == "__context__":
                report.__suppress_context__ = True
        else:
            _keep_model_frames(chained, frames, seen)


def _model_traceback(exc: BaseException) -> str | None:
    """An exception that the model's own code raised while the front end
    compiled a function (a metaclass's `__eq__`, an attribute of a class the
    front end reads), as Python shows it, with the model's frames only. None
    when the exception is no model's but a fault of the front end."""
    report = traceback.TracebackException.from_exception(exc)
    frames = _model_frames(report.stack, compiled=True)
    if frames is None:
        return None
    _keep_model_frames(report, frames, set())
    return _formatted(report).rstrip("\n")


def _model_exception_heading(names: list[str], first: Callable[..., Any], model: str) -> str:
    """The line above the model's exception: the functions that met it, named
    as the model names them, and the file of the first."""
    try:
        filename = _function_behind(first).__code__.co_filename
    except Exception:  # a wrapper whose attributes cannot be read
        filename = model
    one = len(names) == 1
    quoted = ", ".join(f"'{name}'" for name in names)
    return (f"In {'function' if one else 'functions'} {quoted} ({filename}): the model's own code raised an "
            f"exception while {'it was' if one else 'they were'} compiled:")


def _argument_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m kestrix.interpreter",
        description="Compile the Morvel functions of a model file and print their listings.")
    parser.add_argument("model", help="path of the model's Python file")
    # The default makes the names optional (argparse otherwise counts a
    # positional that takes any number of values among the required ones).
    parser.add_argument("functions", nargs="*", default=[], help="functions to compile (default: all)")
    parser.add_argument("--metadata", action="store_true",
                        help="print the metadata report instead of the instruction listing")
    return parser


# Run as a program, the command line owns its process, and what it holds (the
# program, the records of every listing it printed) lives until it exits: it
# freezes what it holds after each function, so that the cyclic collector's
# full collections, which grow with the heap, walk only what came since; it
# unfreezes it all before it exits. Called as a function, it leaves the
# caller's collector as it is.
_OWNS_PROCESS = False


def main(argv: list[str] | None = None) -> int:
    # Intermixed: options may come anywhere, between function names too.
    args = _argument_parser().parse_intermixed_args(argv)
    stage = "loading " + str(args.model)
    try:
        path = Path(args.model)
        problem = _model_path_problem(path)
        if problem is not None:
            _error(problem[1])
            return problem[0]
        try:
            module = _load_model(path)
        except KeyboardInterrupt:
            raise
        except SystemExit as exc:  # the model ended the process while it ran
            # What the model printed while it loaded goes out before anything is reported.
            _flush()
            _error(f"cannot load {path}: it called sys.exit({', '.join(map(repr, exc.args))}) while loading")
            return EXIT_NOT_LOADED
        except BaseException as exc:  # the model itself failed to run in Python, by any exception
            _flush()
            _print_load_error(path, exc)
            return EXIT_NOT_LOADED
        _flush()
        stage = "compiling"
        from kestrix.program import Program

        if args.functions:
            funcs, missing = _select_named(module, args.functions)
            for message in missing:
                _error(message)
            if missing:
                return EXIT_NOT_LOADED
            return _finish(_compile_together(Program(), funcs, args.metadata, args.model))
        selection = _select_all(module)
        if not selection.functions:
            _print_left_out(selection)
            _error(f"no Morvel functions in {path}: a function is compiled when all its parameters carry "
                   "annotations (and one without parameters has a return annotation)")
            return EXIT_NOT_LOADED
        return _finish(_compile_one_by_one(Program(), module, selection, args.metadata, args.model))
    except KeyboardInterrupt:
        _error(f"interrupted while {stage}")
        return EXIT_INTERRUPTED
    except _OutputError as exc:
        _discard_output()
        _error(f"cannot write the listings: {exc}")
        return EXIT_INPUT_OUTPUT
    except BrokenPipeError:  # the reader has gone (where SIGPIPE does not end the run)
        _discard_output()
        return EXIT_READER_GONE


def _finish(status: int) -> int:
    """The run's status, once what it wrote has reached standard output."""
    _flush()
    return status


def _listings(prog: Any, names: list[str], metadata: bool) -> list[str]:
    return [prog.format_function_metadata(name) if metadata else prog.format_function_instructions(name)
            for name in names]


def _compile_together(prog: Any, named: list[tuple[str, Callable[..., Any]]], metadata: bool, model: str) -> int:
    """The functions named on the command line, in one request: listed, in
    the program's order, when all of them compile."""
    try:
        prog.compile(*(func for _, func in named))
    except KeyboardInterrupt:
        raise
    except BaseException as exc:
        shown = _model_traceback(exc)
        if shown is not None:
            print(_model_exception_heading([name for name, _ in named], named[0][1], model), file=sys.stderr)
            print(shown, file=sys.stderr)
            return EXIT_REFUSED
        if isinstance(exc, (ValueError, TypeError)):  # a refusal of the model
            _print_error(exc)
            return EXIT_REFUSED
        _print_internal_error()  # a fault of the front end: show it in full, it is a bug to report
        return EXIT_INTERNAL_ERROR
    try:
        listings = _listings(prog, prog.compiled_functions(), metadata)
    except Exception:
        _print_internal_error()
        return EXIT_INTERNAL_ERROR
    if listings:
        _write("\n\n".join(listings))
    return EXIT_COMPILED


# Where a refusal is placed: its text begins with the function or class that
# holds the fault ("In function 'helper$Int' (shop.py), line 2: ..."), or else
# its first note that is placed does ("In function 'helper' (shop.py), line 1:
# the function is defined here", "In function 'step$Int' (shop.py), line 3:
# error raised while compiling this statement"; the innermost place comes
# first). The file and line are left out where they are not known.
_PLACE = re.compile(r"In (function|class) '([^']*)'(?: \(.*?\))?(?:, line \d+)?(?=: )")


def _text_form(name: str) -> str:
    """A name as the front end's texts show it: a lone surrogate, which has no
    UTF-8 form, written as its escape."""
    return name.encode("utf-8", "backslashreplace").decode("utf-8")


class _ModelFunctions:
    """The functions the model's names hold, found by a name a refusal places
    a fault in: a name the model gives the function, or the function's own
    name (an entry is registered under it), as texts show them. A call
    registers a function under the name it uses, so one function reached
    through a second name (`second_rate = rate`) is placed under each; both
    names find the same function here."""

    def __init__(self, module: ModuleType) -> None:
        self._by_name: dict[str, Any] = {}
        held = []
        for name, obj in list(vars(module).items()):
            try:
                if isinstance(name, str) and _defines_function(obj):
                    held.append((name, _function_behind(obj)))
            except Exception:  # a wrapper whose attributes cannot be read
                continue
        for name, function in held:
            self._by_name.setdefault(_text_form(name), function)
        for _, function in held:
            own = getattr(function, "__name__", None)
            if isinstance(own, str):
                self._by_name.setdefault(_text_form(own), function)

    def named(self, name: str) -> Any:
        """The function `name` finds, or None."""
        return self._by_name.get(name)


def _fault_of(exc: BaseException, name: str, func: Any,
              functions: _ModelFunctions) -> tuple[tuple[Any, ...], bool]:
    """What tells the fault that the refusal `exc` reports from others, and
    whether the function `func` (which the model names `name`) holds it.

    Two refusals are one fault when their type and text are the same and they
    place it in the same function or class at the same line. The place is the
    refusal's text when that begins with it, else its first placed note. A
    function is told by the function its name finds, not by the name, which
    is left out of the text compared: a function reached through a second
    name is one fault, however many names reach it. A refusal that tells no
    place is its function's own.
    """
    text = str(exc)
    placed = _PLACE.match(text)
    if placed is not None:
        text = text[placed.end():]
    else:
        notes = getattr(exc, "__notes__", None)
        for note in notes if isinstance(notes, list) else ():
            placed = _PLACE.match(str(note))
            if placed is not None:
                break
    if placed is None:
        return (type(exc).__name__, text, "function", name), True
    kind, registered = placed.group(1), placed.group(2)
    # A registered name carries the types of its parameters after '$'.
    base, _, types = registered.partition("$")
    own = _function_behind(func)
    held_by = None
    if kind == "function":
        # An entry is registered under its own name; a callee under the name its call uses.
        own_name = getattr(func, "__name__", None)
        held_by = own if isinstance(own_name, str) and base == _text_form(own_name) else functions.named(base)
    # The file and line of the place, after the name's closing quote.
    where = placed.group(0)[placed.end(2) + 1 - placed.start():]
    if held_by is None:
        return (type(exc).__name__, text, kind, registered, where), False
    return (type(exc).__name__, text, kind, id(held_by), types, where), held_by is own


@dataclass
class _Refusal:
    """One fault in one place and the functions of the run it refused."""

    shown: BaseException
    # The report of an exception the model's own code raised, printed instead of `shown`'s text.
    report: str | None = None
    holders: list[str] = field(default_factory=list)  # functions of the run that hold the fault
    reaching: list[str] = field(default_factory=list)  # functions refused only because they reach it


def _counted(count: int, word: str) -> str:
    return f"{count} {word}" if count == 1 else f"{count} {word}s"


def _print_left_out(selection: _Selection) -> None:
    if selection.left_out:
        print("not compiled: " + ", ".join(f"{name} ({reason})" for name, reason in selection.left_out),
              file=sys.stderr)


def _compile_one_by_one(prog: Any, module: ModuleType, selection: _Selection, metadata: bool, model: str) -> int:
    """Every function of the model, each in a request of its own, so that a
    refused one keeps none of the others from being listed.

    Standard error gets nothing before the last listing is written: first the
    functions left out of the run, then the refusals and the summary. Output
    that cannot be written is thus told alone.

    Functions that call a refused helper are refused with the helper's error.
    Two refusals are the same fault when their type, text and place are (the
    place is where the fault is held: the function or class, file and line;
    see _fault_of), and an exception of the model's own code is one fault
    where its frames are the same; each is printed once, after the listings,
    with the functions it keeps from compiling. A function is refused itself
    when the place is its own (or no place is told), and otherwise is not
    compiled because it uses a refused function or class; a summary line
    counts the three kinds. Functions are named by the names the model gives
    them.
    """
    printed = False
    refusals: dict[tuple[Any, ...], _Refusal] = {}
    compiled = refused = reaching = 0
    functions = _ModelFunctions(module)
    for name, func in selection.functions:
        mark = prog.compiled_count()
        try:
            prog.compile(func)
        except KeyboardInterrupt:
            raise
        except BaseException as exc:
            shown = _model_traceback(exc)
            if shown is not None:
                # The model's own exception at one place (the same frames) is
                # one fault: the first function that meets it holds it, as its
                # code raised it, and keeps those after it from compiling.
                key = ("", shown)
                holds = key not in refusals
                if holds:
                    refusals[key] = _Refusal(exc, _model_exception_heading([name], func, model) + "\n" + shown)
            elif isinstance(exc, (ValueError, TypeError)):  # a refusal of the model
                key, holds = _fault_of(exc, name, func, functions)
                refusals.setdefault(key, _Refusal(exc))
            else:
                _print_internal_error()  # a fault of the front end: show it in full, it is a bug to report
                return EXIT_INTERNAL_ERROR
            refusal = refusals[key]
            if holds:
                if not refusal.holders:
                    refusal.shown = exc  # its text and notes place it at the function's own definition
                refusal.holders.append(name)
                refused += 1
            else:
                refusal.reaching.append(name)
                reaching += 1
            continue
        compiled += 1
        # What this request compiled: the function and what it reached that
        # an earlier request had not.
        try:
            listings = _listings(prog, prog.compiled_since(mark), metadata)
        except Exception:
            _print_internal_error()
            return EXIT_INTERNAL_ERROR
        if listings:
            _write(("\n\n" if printed else "") + "\n\n".join(listings))
            printed = True
        if _OWNS_PROCESS:
            gc.freeze()
    _print_left_out(selection)
    for index, refusal in enumerate(refusals.values()):
        if index:
            print(file=sys.stderr)
        if refusal.report is not None:
            print(refusal.report, file=sys.stderr)
        else:
            _print_error(refusal.shown)
        if refusal.reaching:
            print("Not compiled because of this refusal: " + ", ".join(refusal.reaching), file=sys.stderr)
    print(f"{model}: {_counted(compiled, 'function')} compiled, {_counted(refused, 'function')} refused, "
          f"{_counted(reaching, 'function')} not compiled because {'it uses' if reaching == 1 else 'they use'} "
          "a refused function or class", file=sys.stderr)
    return EXIT_REFUSED if refusals else EXIT_COMPILED


if __name__ == "__main__":
    if hasattr(signal, "SIGPIPE"):
        # A reader that stops early (`... | head`) ends the run quietly, as it
        # ends any command-line tool, instead of with a BrokenPipeError.
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    _OWNS_PROCESS = True
    try:
        status = main()
    finally:
        # What it froze is collected as the process ends, as ever.
        gc.unfreeze()
    sys.exit(status)
