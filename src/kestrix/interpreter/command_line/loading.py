"""Reading and loading the model file, and the report of a model that fails
while Python runs it."""

from __future__ import annotations

import errno
import importlib._bootstrap
import importlib._bootstrap_external
import importlib.machinery
import importlib.util
import os
import re
import stat
import sys
import traceback
from pathlib import Path
from types import ModuleType
from typing import Callable

from .statuses import EXIT_INPUT_OUTPUT, EXIT_NOT_LOADED
from .tracebacks import made_or_unmade, report_text

# What a path that is no regular file names, by the kind of its file.
_NOT_REGULAR = (
    (stat.S_ISDIR, "a directory"),
    (stat.S_ISFIFO, "a named pipe (FIFO)"),
    (stat.S_ISCHR, "a character device"),
    (stat.S_ISBLK, "a block device"),
    (stat.S_ISSOCK, "a socket"),
)


def model_path_problem(path: Path) -> tuple[int, str] | None:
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
MODEL_MODULE_PREFIX = "_kx_model_"


def load_model(path: Path) -> ModuleType:
    name = MODEL_MODULE_PREFIX + "".join(c if c.isalnum() else "_" for c in path.stem)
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


# The folder of the command line's modules, as their frames name it.
_COMMAND_LINE_FOLDER = os.path.dirname(load_model.__code__.co_filename)


# Whether a frame of each file met is a loader's frame (see `_is_loader_frame`).
_loader_files_met: dict[str, bool] = {}


def _is_loader_frame(filename: str) -> bool:
    """A frame of this command line or of the import system that runs the model."""
    loader = _loader_files_met.get(filename)
    if loader is None:
        loader = _loader_files_met[filename] = (filename in _IMPORT_SYSTEM_FILES
                                                or os.path.dirname(filename) == _COMMAND_LINE_FOLDER)
    return loader


def _drop_loader_frames(report: traceback.TracebackException, seen: set[int] | None = None) -> bool:
    """Leaves the frames of the model (and of what it calls) in `report` and in
    the exceptions chained to it."""
    seen = set() if seen is None else seen
    if id(report) in seen:
        return True
    seen.add(id(report))
    report.stack = traceback.StackSummary.from_list(
        [frame for frame in report.stack if not _is_loader_frame(frame.filename)])
    for chained in (report.__cause__, report.__context__, *(getattr(report, "exceptions", None) or ())):
        if chained is not None:
            _drop_loader_frames(chained, seen)
    return True


def print_load_error(path: Path, exc: BaseException) -> None:
    """The error of a model that fails while Python runs it, as Python shows it:
    the model's frames with their source lines, or for a syntax error the line
    and a caret under the fault."""
    text = made_or_unmade("The exception it raised", formatted, exc, edit=_drop_loader_frames)
    print(f"error: cannot load {path}:", file=sys.stderr)
    print(text, end="", file=sys.stderr)


# A class of the model at the start of a line of a report, as Python names it:
# after the module the command line loaded the model as.
_LOADED_CLASS = re.compile(rf"^{MODEL_MODULE_PREFIX}\w*\.(?=\w)", re.MULTILINE)


def formatted(exc: BaseException, *,
              edit: Callable[[traceback.TracebackException], bool] | None = None) -> str | None:
    """Python's report of `exc` as Python shows it (`report_text`, with `edit`
    as there), with a class of the model named as Python names a class of the
    script it runs: without the module the command line loaded the model as;
    elsewhere that module is named by its file."""
    text = report_text(exc, edit=edit)
    if text is None or MODEL_MODULE_PREFIX not in text:  # the usual case: no name to change
        return text
    return user_names(_LOADED_CLASS.sub("", text))


# The name of a model's module as the command line loaded it, wherever it stands in a text.
_LOADED_NAME = re.compile(rf"(?<![\w.]){MODEL_MODULE_PREFIX}\w+")


def user_names(text: str) -> str:
    """`text` with the model's module named as its user knows it, by its
    file's name, instead of the name the command line loaded it under."""
    if MODEL_MODULE_PREFIX not in text:
        return text

    def by_file(match: re.Match[str]) -> str:
        file = getattr(sys.modules.get(match.group(0)), "__file__", None)
        return Path(file).stem if isinstance(file, str) else match.group(0)

    return _LOADED_NAME.sub(by_file, text)
