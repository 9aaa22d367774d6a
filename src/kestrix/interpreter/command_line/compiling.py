"""Compiling the functions selected, writing their listings, and counting
the functions compiled, refused and kept from compiling."""

from __future__ import annotations

import gc
import sys
from types import ModuleType
from typing import Any, Callable

from . import stage
from .handlers import pass_on_a_handlers
from .output import write
from .reporting import (ModelFunctions, Refusal, fault_of, model_exception_heading, model_traceback, print_error,
                        print_internal_error, print_refusals, raised_for)
from .selection import Selection, print_left_out
from .statuses import EXIT_COMPILED, EXIT_INTERNAL_ERROR, EXIT_REFUSED


def _listings(prog: Any, names: list[str], metadata: bool) -> list[str]:
    return [prog.format_function_metadata(name) if metadata else prog.format_function_instructions(name)
            for name in names]


def compile_together(prog: Any, named: list[tuple[str, Callable[..., Any]]], metadata: bool, model: str) -> int:
    """The functions named on the command line, in one request: listed, in
    the program's order, when all of them compile."""
    try:
        prog.compile(*(func for _, func in named))
    except KeyboardInterrupt:
        raise
    except BaseException as exc:
        pass_on_a_handlers(exc)
        shown = model_traceback(exc)
        if shown is not None:
            print(model_exception_heading([name for name, _ in named], named[0][1], model), file=sys.stderr)
            print(shown[0], file=sys.stderr)
            return EXIT_REFUSED
        if isinstance(exc, (ValueError, TypeError)):  # a refusal of the model
            print_error(exc)
            return EXIT_REFUSED
        print_internal_error()  # a fault of the front end: show it in full, it is a bug to report
        return EXIT_INTERNAL_ERROR
    try:
        listings = _listings(prog, prog.compiled_functions(), metadata)
    except Exception as exc:
        pass_on_a_handlers(exc)
        print_internal_error()
        return EXIT_INTERNAL_ERROR
    if listings:
        write("\n\n".join(listings))
    return EXIT_COMPILED


def _counted(count: int, word: str) -> str:
    return f"{count} {word}" if count == 1 else f"{count} {word}s"


def compile_one_by_one(prog: Any, module: ModuleType, selection: Selection, metadata: bool, model: str, *,
                       freeze: bool = False) -> int:
    """Every function of the model, each in a request of its own, so that a
    refused one keeps none of the others from being listed.

    Standard error gets nothing before the last listing is written: first the
    functions left out of the run, then the refusals and the summary. Output
    that cannot be written is thus told alone.

    Functions that call a refused helper are refused with the helper's error.
    Two refusals are the same fault when their type, text and place are (the
    place is where the fault is held: the function or class, file and line;
    see `fault_of`), and an exception of the model's own code is one fault
    where its frames are the same; each is printed once, after the listings,
    with the functions it keeps from compiling. A function is refused itself
    when the place is its own (or no place is told), and otherwise is not
    compiled because it uses a refused function or class; a summary line
    counts the three kinds. Functions are named by the names the model gives
    them.

    With `freeze`, what the run holds is frozen after each function, so that
    the collector's full collections walk only what came since.
    """
    printed = False
    refusals: dict[tuple[Any, ...], Refusal] = {}
    compiled = refused = reaching = 0
    functions = ModelFunctions(module)
    for name, func in selection.functions:
        mark = prog.compiled_count()
        try:
            prog.compile(func)
        except KeyboardInterrupt:
            raise
        except BaseException as exc:
            pass_on_a_handlers(exc)
            shown = model_traceback(exc)
            if shown is not None:
                # The model's own exception at one place (the same frames) is
                # printed once. The first function that meets it holds it, as
                # its code raised it, and keeps from compiling those after it
                # that meet it for the same class or object (they use what
                # holds the fault); one that meets it for another is refused
                # by it too. One whose report could not be made is a fault of
                # its own.
                report, made = shown
                key = ("", report) if made else ("unmade", id(exc))
                refusal = refusals.setdefault(key, Refusal(exc, report, func))
                subject = raised_for(exc)
                holds = not refusal.met_for(subject)
                if holds:
                    refusal.subjects.append(subject)
            elif isinstance(exc, (ValueError, TypeError)):  # a refusal of the model
                key, holds = fault_of(exc, name, func, functions)
                refusals.setdefault(key, Refusal(exc))
            else:
                print_internal_error()  # a fault of the front end: show it in full, it is a bug to report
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
        except Exception as exc:
            pass_on_a_handlers(exc)
            print_internal_error()
            return EXIT_INTERNAL_ERROR
        if listings:
            write(("\n\n" if printed else "") + "\n\n".join(listings))
            printed = True
        if freeze:
            gc.freeze()
    print_left_out(selection)
    print_refusals(list(refusals.values()), model)
    # Set before the line is printed: an interrupt that lands as the print
    # returns, or later, finds the summary out and the compiling done.
    stage.step = stage.ENDING
    print(f"{model}: {_counted(compiled, 'function')} compiled, {_counted(refused, 'function')} refused, "
          f"{_counted(reaching, 'function')} not compiled because {'it uses' if reaching == 1 else 'they use'} "
          "a refused function or class", file=sys.stderr)
    return EXIT_REFUSED if refusals else EXIT_COMPILED
