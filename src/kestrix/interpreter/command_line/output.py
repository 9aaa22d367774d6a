"""Writing the listings to standard output and errors to standard error.

Standard output holds the listings alone. A failure to write them is an
`OutputError`, reported as one line; a reader gone is a `BrokenPipeError`;
what a signal's handler raises meanwhile is left as it is."""

from __future__ import annotations

import os
import sys
from typing import Any, Callable

from .handlers import pass_on_a_handlers


class OutputError(Exception):
    """The listings could not be written to standard output."""


def error(message: str) -> None:
    print(f"error: {message}", file=sys.stderr)


def _to_stdout(action: Callable[[Any], object]) -> None:
    """Runs `action` on standard output; a failure to write is an
    `OutputError` (a reader gone is a `BrokenPipeError`, left as it is)."""
    stdout = sys.stdout
    if stdout is None:
        raise OutputError("standard output is closed")
    try:
        action(stdout)
    except BrokenPipeError:
        raise
    except (OSError, ValueError) as exc:  # ValueError: a stream closed by Python ("I/O operation on closed file")
        # A signal's handler that runs while the write waits may raise an
        # OSError of its own (a time limit's TimeoutError): that is the
        # handler's exception, not a failure of the stream.
        pass_on_a_handlers(exc)
        raise OutputError(exc.strerror if isinstance(exc, OSError) and exc.strerror else str(exc)) from exc


def write(text: str) -> None:
    """Writes `text` to standard output and flushes it at once: buffered or
    not, output that cannot be written fails here, before the run reports or
    counts anything on standard error."""
    def write_and_flush(stdout: Any) -> None:
        print(text, file=stdout)
        stdout.flush()

    _to_stdout(write_and_flush)


def flush() -> None:
    if sys.stdout is not None:
        _to_stdout(lambda stdout: stdout.flush())


def discard_output() -> None:
    """Points standard output at the null device, so that what is still
    buffered for it does not fail again when Python flushes it on exit."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, sys.stdout.fileno())
        os.close(null)
    except (AttributeError, OSError, ValueError):  # no stream, or one without a descriptor
        pass
