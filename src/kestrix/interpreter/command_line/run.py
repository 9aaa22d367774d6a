"""One run of the command line: its arguments, its stages and its status.

    python -m kestrix.interpreter MODEL.py [FUNCTION ...] [--metadata]

Without function names, each function of the model is compiled in a request
of its own, so a refused function keeps none of the others from being listed;
each distinct refusal is printed once, with the functions it keeps from
compiling, and a summary line counts the functions compiled, refused, and not
compiled because they use a refused function or class. The functions named are
compiled together. Listings go to standard output, everything else to standard
error; the exit statuses are those of `statuses`.
"""

from __future__ import annotations

import argparse
import gc
import os
import signal
import sys
from pathlib import Path
from typing import Any, Callable

# What the run needs once the model has loaded (numpy too, with the program)
# is imported here, before the model's code runs: a signal's handler that the
# model sets and that raises while a module is first imported would leave it
# half loaded, and the module's own error in place of the handler's.
from kestrix.program import Program

from . import stage
from .compiling import compile_one_by_one, compile_together
from .handlers import handlers_exception, remember_handlers
from .loading import load_model, model_path_problem, print_load_error
from .output import OutputError, discard_output, error, flush
from .reporting import print_internal_error, print_raised, raised_by_model
from .selection import print_left_out, select_all, select_named
from .statuses import (EXIT_INPUT_OUTPUT, EXIT_INTERNAL_ERROR, EXIT_INTERRUPTED, EXIT_NOT_LOADED, EXIT_RAISED,
                       EXIT_READER_GONE, STATUSES_HELP)


def _argument_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m kestrix.interpreter",
        description="Compile the Morvel functions of a model file and print their listings.",
        epilog=STATUSES_HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("model", help="path of the model's Python file")
    # The default makes the names optional (argparse otherwise counts a
    # positional that takes any number of values among the required ones).
    parser.add_argument("functions", nargs="*", default=[], help="functions to compile (default: all)")
    parser.add_argument("--metadata", action="store_true",
                        help="print the metadata report instead of the instruction listing")
    return parser


def _raised_by_interrupted_argparse(exc: BaseException) -> bool:
    """Whether `exc` is an exception that argparse itself raised as Ctrl-C
    interrupted it, which stands for that interrupt: `parse_intermixed_args`
    puts back in a `finally` what it changed of the parser's actions, which
    fails where the interrupt left the change half made (an `AttributeError`
    whose context is the `KeyboardInterrupt`). Told by the frame that raised
    it, which runs argparse's code, and a `KeyboardInterrupt` along its chain
    of contexts."""
    # Read through BaseException's own descriptors: what `exc` is, the
    # model's exception among others, runs no code of the model here.
    tb = BaseException.__traceback__.__get__(exc)
    if tb is None:
        return False
    while tb.tb_next is not None:
        tb = tb.tb_next
    if tb.tb_frame.f_globals is not vars(argparse):
        return False
    seen: set[int] = set()
    context = BaseException.__context__.__get__(exc)
    while context is not None and id(context) not in seen:
        if issubclass(type(context), KeyboardInterrupt):
            return True
        seen.add(id(context))
        context = BaseException.__context__.__get__(context)
    return False


# Where the command line runs as a program that took Ctrl-C as its own as it
# started (`__main__` holds it while the command line is imported), the hold,
# which goes on until argparse has read the arguments: `interrupted()` says
# whether Ctrl-C came so far, `release()` ends the hold (puts back Python's
# handler of SIGINT) and says whether it came. None otherwise.
_hold: tuple[Callable[[], bool], Callable[[], bool]] | None = None


def _read_arguments(argv: list[str] | None) -> argparse.Namespace:
    """The run's arguments, read by argparse.

    Where the run holds Ctrl-C (`_hold`), a Ctrl-C that came while
    argparse read them ends the run as interrupted while reading the
    arguments once argparse is done, whatever it did: it returned, printed
    the help or a usage error and exited, or failed. Argparse imports modules
    as it first needs them (its formatter, the messages' translation), and
    Python runs a signal's handler inside an import's clean-up too (the
    callback that drops the module's lock), where it prints what the handler
    raised as "Exception ignored" and drops it: a Ctrl-C raised there would
    let the run go on. Held, it only records the interrupt, wherever it
    lands, in whatever modules this Python's argparse imports."""
    global _hold
    hold, _hold = _hold, None
    try:
        # Intermixed: options may come anywhere, between function names too.
        return _argument_parser().parse_intermixed_args(argv)
    finally:
        if hold is not None and hold[1]():
            raise KeyboardInterrupt


# Run as a program, the command line owns its process, and what it holds (the
# program, the records of every listing it printed) lives until it exits: it
# freezes what it holds after each function, so that the cyclic collector's
# full collections, which grow with the heap, walk only what came since; it
# unfreezes it all before it exits. Called as a function, it leaves the
# caller's collector as it is.
_owns_process = False


def main(argv: list[str] | None = None) -> int:
    # A Ctrl-C held before the run begins its first step (as the command line
    # was imported) ends it with no step named.
    if _hold is not None and _hold[0]():
        return _ended_by(KeyboardInterrupt())
    # A run called again in the same process names none of the last run's
    # model while it reads its arguments.
    stage.step = stage.READING_ARGUMENTS
    stage.model = ""
    try:
        args = _read_arguments(argv)
        stage.model = str(args.model)
        stage.step = "loading"
        path = Path(args.model)
        problem = model_path_problem(path)
        if problem is not None:
            error(problem[1])
            return problem[0]
        try:
            module = load_model(path)
        except KeyboardInterrupt:
            raise
        except SystemExit as exc:  # the model ended the process while it ran
            # What the model printed while it loaded goes out before anything is reported.
            flush()
            error(f"cannot load {path}: it called sys.exit({', '.join(map(repr, exc.args))}) while loading")
            return EXIT_NOT_LOADED
        except BaseException as exc:  # the model itself failed to run in Python, by any exception
            flush()
            print_load_error(path, exc)
            return EXIT_NOT_LOADED
        stage.step = "compiling"
        remember_handlers()
        flush()
        try:
            return _compile(module, args)
        finally:
            if _owns_process:
                # What it froze is collected as the process ends, as ever.
                gc.unfreeze()
    except BaseException as exc:
        return _ended_by(exc)


def _ended_by(exc: BaseException) -> int:
    """The status of a run that `exc` ended, once the run has told it.

    What the model's code raised at a step of the run (what a signal's
    handler of the model raised, wherever the signal landed) ends it as
    Python ends a script whose code raised it: `KeyboardInterrupt` and its
    subclasses as Ctrl-C does (and so what argparse raises as Ctrl-C
    interrupts it), `SystemExit` with its code as Python reads it
    (it is raised on), any other with its traceback and status 1. Output that
    cannot be written is one line, and a reader gone ends the run quietly.
    An exception that neither a handler nor the model's code raised is a
    fault of the command line itself: an internal error."""
    # Classes told as `except` tells them, by the exception's type alone.
    kind = type(exc)
    if issubclass(kind, KeyboardInterrupt) or _raised_by_interrupted_argparse(exc):
        error(stage.interrupted())
        return EXIT_INTERRUPTED
    if issubclass(kind, SystemExit):
        raise exc
    if issubclass(kind, OutputError):
        discard_output()
        error(f"cannot write the listings: {exc}")
        return EXIT_INPUT_OUTPUT
    if issubclass(kind, BrokenPipeError) and handlers_exception(exc) is None:
        discard_output()  # the reader has gone (where SIGPIPE does not end the run)
        return EXIT_READER_GONE
    if handlers_exception(exc) is None and not raised_by_model(exc):
        print_internal_error(exc)
        return EXIT_INTERNAL_ERROR
    print_raised(exc)
    return EXIT_RAISED


def _compile(module: Any, args: argparse.Namespace) -> int:
    """The steps of a run once the model has loaded: selecting its
    functions, compiling them, and writing their listings."""
    path = Path(args.model)
    if args.functions:
        funcs, missing = select_named(module, args.functions)
        for message in missing:
            error(message)
        if missing:
            return EXIT_NOT_LOADED
        return _finish(compile_together(Program(), funcs, args.metadata, args.model))
    selection = select_all(module)
    if not selection.functions:
        print_left_out(selection)
        error(f"no Morvel functions in {path}: a function is compiled when all its parameters carry "
              "annotations (and one without parameters has a return annotation)")
        return EXIT_NOT_LOADED
    return _finish(compile_one_by_one(Program(), module, selection, args.metadata, args.model,
                                      freeze=_owns_process))


def _finish(status: int) -> int:
    """The run's status, once what it wrote has reached standard output."""
    flush()
    return status


def run_as_program(interrupted: Callable[[], bool] | None = None,
                   release: Callable[[], bool] | None = None) -> None:
    """The command line as a program of its own: `main` with the process's
    arguments, its status the process's exit status. `interrupted` and
    `release`, where given, are the hold of Ctrl-C that the program began as
    it started (see `_hold`)."""
    global _owns_process, _hold
    # The code that runs the command line: the module code of `__main__`.
    ends_the_process = _run_by_python_itself(sys._getframe(1))
    ending = None
    try:
        if hasattr(signal, "SIGPIPE"):
            # A reader that stops early (`... | head`) ends the run quietly, as it
            # ends any command-line tool, instead of with a BrokenPipeError.
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        _owns_process = True
        if interrupted is not None and release is not None:
            _hold = (interrupted, release)
        try:
            status = main()
        except SystemExit as exc:  # argparse's own exit (--help, a usage error), or a handler's
            ending = exc
        if ends_the_process and not _inspected():
            _sigint_ends_the_process()
    except BaseException as exc:  # a signal's handler raised as `main` returned
        sys.exit(_ended_by(exc))
    # No signal's handler runs from here to the exit: neither the raise nor
    # the call that raises is a point where Python runs one.
    if ending is not None:
        raise ending
    sys.exit(status)


def _run_by_python_itself(frame: Any) -> bool:
    """Whether the module code `frame` runs is the program Python runs, so
    that the process ends when it ends: `python FILE` runs it with nothing
    around it; `python -m` and `python DIR` run it through runpy's
    `_run_module_as_main` alone. Run inside another program (by
    `runpy.run_module` or `runpy.run_path`, or called), its exit status is a
    `SystemExit` that the program may catch, and the program goes on."""
    runpy = sys.modules.get("runpy")
    run_as_main = getattr(getattr(runpy, "_run_module_as_main", None), "__code__", None)
    outer = frame.f_back
    while outer is not None:
        if runpy is None or outer.f_globals is not vars(runpy):
            return False
        if outer.f_back is None:
            return outer.f_code is run_as_main
        outer = outer.f_back
    return True


def _inspected() -> bool:
    """Whether Python goes on to its interactive prompt once the program has
    ended (`python -i`, or PYTHONINSPECT, which Python reads at the end too,
    and which the model may have set), where Ctrl-C must stay Python's
    KeyboardInterrupt."""
    return bool(sys.flags.inspect or (not sys.flags.ignore_environment and os.environ.get("PYTHONINSPECT")))


def _sigint_ends_the_process() -> None:
    """Once the run has its status, Ctrl-C ends the process as it ends a
    program that does not handle it, at once, where Python's handler would
    raise `KeyboardInterrupt` in what Python runs as it ends the process (it
    waits for the threads the model left running, runs the model's atexit
    functions) and print its traceback. Only where the process ends with the
    program (`_run_by_python_itself`, and no prompt follows): a program that
    ran the command line, or Python's prompt, goes on with Python's handler.
    A handler other than Python's own (the model's, SIGINT ignored) is left
    as it is."""
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
