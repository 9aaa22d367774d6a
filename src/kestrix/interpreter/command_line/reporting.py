"""Reporting refusals and the exceptions that the model's own code raises
while it is compiled: which exception is whose, what tells one fault from
another, and how each is printed."""

from __future__ import annotations

import os
import re
import sys
import traceback
from dataclasses import dataclass, field
from types import ModuleType
from typing import Any, Callable

from kestrix.interpreter.symbol_resolver import _is_standard_library_file

from .handlers import pass_on_a_handlers
from .loading import formatted, user_names
from .selection import defines_function, function_behind, looked_up
from .tracebacks import made_or_unmade, report_text, unmade

REPORT_REQUEST = ("This is an internal error of the Morvel front end, not a fault of the model: please report it "
                  "with the model file and the text above.")


def print_error(exc: BaseException) -> None:
    """A refusal: its type, text and notes, then the exception of the code
    the model runs that caused it (one raised while an annotation was
    evaluated, or while `conforms` decided an `implements` test), with the
    model's frames, under a heading that says whose code raised it."""
    lines = [user_names(f"{type(exc).__name__}: {exc}")]
    notes = getattr(exc, "__notes__", None)
    lines += [user_names(str(note)) for note in (notes if isinstance(notes, list) else ())]
    cause = exc.__cause__
    if cause is not None:
        # A report that cannot be made leaves the refusal as it is, with a
        # line that says so in place of the cause.
        try:
            shown = _model_report(cause, compiled=False)
        except KeyboardInterrupt:
            raise
        except BaseException as failure:
            lines.append(unmade("Caused by an exception that", failure))
        else:
            if shown is not None:
                text, raiser = shown
                lines += [_CAUSE_HEADINGS[raiser], text]
    print("\n".join(lines), file=sys.stderr)


def print_raised(exc: BaseException) -> None:
    """An exception that ends the run (what a signal's handler of the model
    raised) as Python reports one that ends a script: its traceback, with the
    model's frames from where the command line or the front end led to them
    (every frame where none did), and the exceptions chained to it."""
    def model_frames_only(report: traceback.TracebackException) -> bool:
        frames = _model_frames(report.stack)
        if frames is not None:
            _keep_model_frames(report, frames, set())
        return True

    print(made_or_unmade("The exception that ended the run", formatted, exc, edit=model_frames_only), end="",
          file=sys.stderr)


def print_internal_error(exc: BaseException | None = None) -> None:
    """`exc` (the exception being handled where none is given), a fault of
    the front end, as `traceback.print_exc` prints it, and a request to
    report it."""
    shown = sys.exc_info()[1] if exc is None else exc
    print(made_or_unmade("The internal error", report_text, shown, compact=True) + REPORT_REQUEST, file=sys.stderr)


# -- exceptions the model's own code raises while it is compiled --------------

# The front end is the kestrix package but for the modelling package, which is
# a library the model calls; the equality functions it generates are its own.
_COMMAND_LINE = os.path.dirname(os.path.abspath(__file__))
_KESTRIX = os.path.dirname(os.path.dirname(_COMMAND_LINE))
_MODELLING = os.path.join(_KESTRIX, "modelling")
_CONFORMANCE = os.path.join(_MODELLING, "conformance.py")
_GENERATED_PREFIX = "<kestrix-generated"

# Whose code a frame's file holds: the front end's (its command line, or the
# rest of it), the standard library's, or code that the model runs: the
# modelling package's conformance test, the rest of the modelling package,
# or the model's own (with any package it brings).
_COMMAND_LINE_CODE = "command line"
_FRONT_END_CODE = "front end"
_STANDARD_LIBRARY_CODE = "standard library"
_CONFORMANCE_CODE = "conformance test"
_MODELLING_CODE = "modelling package"
_OWN_CODE = "model"
_MODELS_CODE = frozenset({_CONFORMANCE_CODE, _MODELLING_CODE, _OWN_CODE})

# The line above the cause of a refusal, by whose code raised it.
_CAUSE_HEADINGS = {
    _OWN_CODE: "Caused by an exception of the model's own code:",
    _MODELLING_CODE: "Caused by an exception of the modelling package:",
    _CONFORMANCE_CODE: "Caused by an exception of the modelling package's conformance test:",
}

# The kind of each file met, by its name, where the name alone decides it
# (a relative name is taken from the working folder of the moment).
_kinds_met: dict[str, str] = {}


def _under(path: str, folder: str) -> bool:
    return path == folder or path.startswith(folder + os.sep)


def _code_in(filename: str) -> str:
    """Whose code the file `filename` (a frame's) holds (see above)."""
    kind = _kinds_met.get(filename) if isinstance(filename, str) else None
    if kind is None:
        kind = _kind_of(filename)
        if isinstance(filename, str) and (filename.startswith("<") or os.path.isabs(filename)):
            _kinds_met[filename] = kind
    return kind


def _kind_of(filename: str) -> str:
    if filename.startswith("<"):  # code made from text, not read from a file
        if filename.startswith(_GENERATED_PREFIX):
            return _FRONT_END_CODE
    else:
        path = os.path.abspath(filename)
        if _under(path, _MODELLING):
            return _CONFORMANCE_CODE if path == _CONFORMANCE else _MODELLING_CODE
        if _under(path, _KESTRIX):
            return _COMMAND_LINE_CODE if _under(path, _COMMAND_LINE) else _FRONT_END_CODE
    # The front end's own judgement of library code (`_is_standard_library_file`)
    # tells installed packages from the standard library. Code that `exec` made
    # from the model's text, such as a dataclass's `__init__`, is the model's.
    try:
        return _STANDARD_LIBRARY_CODE if _is_standard_library_file(filename) else _OWN_CODE
    except (TypeError, ValueError) as exc:  # a file name that is no str, or no path (a null character)
        pass_on_a_handlers(exc)
        return _OWN_CODE


def _first_model_frame(filenames: list[str], *, compiled: bool = False) -> int | None:
    """The index of the first frame of the model's code (the code the model
    runs: its own, a package's it brings, the modelling package's) that the
    front end's innermost frame led to, among the frames of a traceback (by
    their files, outermost first), or None when none did: the exception was
    raised by the front end itself (or a library it called). With `compiled`,
    the model's code counts only where the compiler called it, not this
    command line (whose own frames are the outermost)."""
    kinds = [_code_in(filename) for filename in filenames]
    front_end = [i for i, kind in enumerate(kinds)
                 if kind == _FRONT_END_CODE or (kind == _COMMAND_LINE_CODE and not compiled)]
    if compiled and not front_end:
        return None
    start = front_end[-1] + 1 if front_end else 0
    return next((i for i in range(start, len(kinds)) if kinds[i] in _MODELS_CODE), None)


def _model_frames(stack: traceback.StackSummary, *,
                  compiled: bool = False) -> list[traceback.FrameSummary] | None:
    """The frames of `stack` from the first frame of the model's code that
    the front end led to (see `_first_model_frame`), or None."""
    first = _first_model_frame([frame.filename for frame in stack], compiled=compiled)
    return None if first is None else list(stack[first:])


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


# The frame of a text that Python evaluates, such as an annotation written as a string.
_EVALUATED_TEXT = ("<string>", "<module>")


def _model_report(exc: BaseException, *, compiled: bool) -> tuple[str, str] | None:
    """`exc` as Python shows it, with the model's frames only, and whose code
    raised it (the kind of the innermost of those frames that is not the
    standard library's, see `_code_in`), or None when the model's code did
    not raise it. A cause (`compiled` false) is the model's when a function
    of the model raised it: the evaluated text of an annotation that names
    what is not defined is no code of the model's, and is left out."""
    if getattr(sys, "tracebacklimit", None) is None and _first_model_frame(
            _files_of(exc.__traceback__), compiled=compiled) is None:
        # Python's report shows every frame, and none is the model's: no
        # report is made (a refusal of the front end's own, the usual case).
        return None
    raisers = []

    def model_frames_only(report: traceback.TracebackException) -> bool:
        frames = _model_frames(report.stack, compiled=compiled)
        if frames is None:
            return False
        # Told before the evaluated text is left out: the annotation is the
        # model's own code, whatever library it called.
        raisers.append(_raiser(frames))
        if not compiled:
            frames = [frame for frame in frames if (frame.filename, frame.name) != _EVALUATED_TEXT]
            if not frames:
                return False
        _keep_model_frames(report, frames, set())
        return True

    text = formatted(exc, edit=model_frames_only)
    return None if text is None else (text.rstrip("\n"), raisers[0])


def _raiser(frames: list[traceback.FrameSummary]) -> str:
    """Whose code raised an exception whose frames, from the first of the
    model's code (see `_model_frames`), are `frames`: the kind of the
    innermost of them that is code the model runs. The standard library's
    frames after it (a call of the JSON decoder, of `typing`) are passed over;
    the first frame is always one of the model's code, so there is one."""
    kinds = [_code_in(frame.filename) for frame in frames]
    return next(kind for kind in reversed(kinds) if kind in _MODELS_CODE)


def _files_of(tb: Any) -> list[str]:
    """The files of the frames of the traceback `tb`, outermost first."""
    files = []
    while tb is not None:
        files.append(tb.tb_frame.f_code.co_filename)
        tb = tb.tb_next
    return files


def raised_by_model(exc: BaseException) -> bool:
    """Whether code that the model runs raised `exc` where the command line
    or the front end called it (see `_first_model_frame`)."""
    return _first_model_frame(_files_of(exc.__traceback__)) is not None


def model_traceback(exc: BaseException) -> tuple[str, bool] | None:
    """An exception that the model's own code raised while the front end
    compiled a function (a metaclass's `__eq__`, an attribute of a class the
    front end reads), as Python shows it, with the model's frames only, and
    true; or, where that report cannot be made, a line that says so, and
    false. None when the exception is no model's but a fault of the front
    end."""
    try:
        shown = _model_report(exc, compiled=True)
    except KeyboardInterrupt:
        raise
    except BaseException as failure:
        line = unmade("The exception", failure)
        if _first_model_frame(_files_of(exc.__traceback__), compiled=True) is None:
            return None
        return line, False
    return None if shown is None else (shown[0], True)


def raised_for(exc: BaseException) -> object:
    """What the model's code that raised `exc` was called for: the first
    argument of the outermost frame of the model's code (the class whose
    metaclass compares it, the object whose attribute is read), or that
    frame's code when it takes none. One exception raised at the same frames
    for two classes is two faults."""
    frames = []
    tb = exc.__traceback__
    while tb is not None:
        frames.append(tb.tb_frame)
        tb = tb.tb_next
    first = _first_model_frame([frame.f_code.co_filename for frame in frames], compiled=True)
    if first is None:
        return None
    code = frames[first].f_code
    if code.co_argcount == 0:
        return code
    return frames[first].f_locals.get(code.co_varnames[0], code)


def model_exception_heading(names: list[str], first: Callable[..., Any], model: str) -> str:
    """The line above the model's exception: the functions that met it, named
    as the model names them, and the file of the first."""
    filename = looked_up(lambda: function_behind(first).__code__.co_filename, otherwise=model)
    one = len(names) == 1
    quoted = ", ".join(f"'{name}'" for name in names)
    return (f"In {'function' if one else 'functions'} {quoted} ({filename}): the model's own code raised an "
            f"exception while {'it was' if one else 'they were'} compiled:")


# -- telling one refusal from another -------------------------------------------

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


def _own_name(func: Any) -> str | None:
    """The `__name__` of `func` as texts show it, or None when it has none
    that is text, or it cannot be read."""
    def text() -> str | None:
        name = func.__name__
        return _text_form(name) if isinstance(name, str) else None

    return looked_up(text, otherwise=None)


class ModelFunctions:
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
            if looked_up(isinstance, name, str, otherwise=False) and defines_function(obj):
                held.append((name, function_behind(obj)))
        for name, function in held:
            self._by_name.setdefault(_text_form(name), function)
        for _, function in held:
            own = _own_name(function)
            if own is not None:
                self._by_name.setdefault(own, function)

    def named(self, name: str) -> Any:
        """The function `name` finds, or None."""
        return self._by_name.get(name)


def fault_of(exc: BaseException, name: str, func: Any,
             functions: ModelFunctions) -> tuple[tuple[Any, ...], bool]:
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
    own = function_behind(func)
    held_by = None
    if kind == "function":
        # An entry is registered under its own name; a callee under the name its call uses.
        own_name = _own_name(func)
        held_by = own if own_name is not None and base == own_name else functions.named(base)
    # The file and line of the place, after the name's closing quote.
    where = placed.group(0)[placed.end(2) + 1 - placed.start():]
    if held_by is None:
        return (type(exc).__name__, text, kind, registered, where), False
    return (type(exc).__name__, text, kind, id(held_by), types, where), held_by is own


@dataclass
class Refusal:
    """One fault in one place and the functions of the run it refused."""

    shown: BaseException
    # The report of an exception the model's own code raised, printed instead
    # of `shown`'s text under a heading that names the functions holding it,
    # and the file of the first of them.
    report: str | None = None
    first: Any = None
    # What the model's code was called for when each holder met the exception.
    subjects: list[object] = field(default_factory=list)
    holders: list[str] = field(default_factory=list)  # functions of the run that hold the fault
    reaching: list[str] = field(default_factory=list)  # functions refused only because they reach it

    def met_for(self, subject: object) -> bool:
        """Whether a holder met the exception for `subject`."""
        return any(held is subject for held in self.subjects)


def print_refusals(refusals: list[Refusal], model: str) -> None:
    """Each fault once, with the functions it keeps from compiling."""
    for index, refusal in enumerate(refusals):
        if index:
            print(file=sys.stderr)
        if refusal.report is not None:
            print(model_exception_heading(refusal.holders, refusal.first, model), file=sys.stderr)
            print(refusal.report, file=sys.stderr)
        else:
            print_error(refusal.shown)
        if refusal.reaching:
            print("Not compiled because of this refusal: " + ", ".join(refusal.reaching), file=sys.stderr)
