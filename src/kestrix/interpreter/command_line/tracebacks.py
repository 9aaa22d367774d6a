"""Python's report of an exception (`traceback.TracebackException`) with the
source lines of its frames read by the front end's reader.

Python's `traceback` reads those lines through `linecache`, whose
`checkcache`, `getline` and `updatecache` take any `OSError` for a file that
cannot be read: what a signal's handler raises there (a time limit's
`TimeoutError`) would be dropped, and the report would go on with a line
left out. The front end's reader (`_line_cache_lines`, `_check_line_cache`)
reads and fills the line cache as Python's does, takes only a missing or
unreadable file for no file, and lets a handler's exception out as itself.

A report is made without lines (`report_of`); its frames may then be cut,
and the lines of those left are read as it is formatted (`format_report`).
Everything else of the report is Python's own: its frames and their
positions, the exceptions chained to it, its text.
"""

from __future__ import annotations

import itertools
import linecache
import sys
import traceback

from kestrix.interpreter.ast_extraction import _check_line_cache, _line_cache_lines

# From 3.13 a frame's summary holds the lines from its first to its last
# line, each without its line break and followed by one; before, it holds its
# first line as the line cache gives it.
_ALL_LINES = sys.version_info >= (3, 13)


def report_of(exc: BaseException, *, compact: bool = False) -> traceback.TracebackException:
    """Python's report of `exc` (what `TracebackException.from_exception`
    makes; `compact` as `traceback.print_exc` makes it), its frames and those
    of the exceptions chained to it without their lines, which are read by
    `format_report`."""
    # Python's report without frames, so that it reads no line, with the
    # frames of each exception then put in, in the order Python's own
    # summarises them.
    report = traceback.TracebackException(type(exc), exc, exc.__traceback__, limit=0, lookup_lines=False,
                                          compact=compact)
    report.stack = _frames_of(exc.__traceback__)
    pending: list[tuple[traceback.TracebackException, BaseException]] = [(report, exc)]
    while pending:
        shown, raised = pending.pop()
        # The report holds an exception chained to another only where Python's does.
        chained = [(getattr(shown, attr), getattr(raised, attr)) for attr in ("__cause__", "__context__")
                   if getattr(shown, attr) is not None]
        if shown.exceptions:  # an exception group's
            chained += zip(shown.exceptions, raised.exceptions)
        for chained_shown, chained_raised in chained:
            chained_shown.stack = _frames_of(chained_raised.__traceback__)
        pending += chained
    return report


def _frames_of(tb: object) -> traceback.StackSummary:
    """The frames of the traceback `tb` as Python's report summarises them,
    as many as `sys.tracebacklimit` lets it show, each without its line. The
    line cache is made ready for them as Python's summary makes it: an entry
    that asks a module's loader for its text where it holds none, and an entry
    of a file that has changed since it was read dropped."""
    limit = getattr(sys, "tracebacklimit", None)
    walked = traceback._walk_tb_with_full_positions(tb)
    if limit is not None:
        walked = itertools.islice(walked, limit if limit >= 0 else 0)
    frames = traceback.StackSummary()
    for frame, (lineno, end_lineno, colno, end_colno) in walked:
        code = frame.f_code
        linecache.lazycache(code.co_filename, frame.f_globals)
        frames.append(traceback.FrameSummary(code.co_filename, lineno, code.co_name, lookup_line=False,
                                             end_lineno=end_lineno, colno=colno, end_colno=end_colno))
    for filename in dict.fromkeys(frame.filename for frame in frames):
        _check_line_cache(filename)
    return frames


def format_report(report: traceback.TracebackException) -> str:
    """`report` as Python formats it, with the lines of its frames (and of
    the frames of the exceptions chained to it) read by the front end's
    reader."""
    for shown in _chain_of(report):
        shown.stack = traceback.StackSummary.from_list([_with_line(frame) for frame in shown.stack])
    return "".join(report.format())


def _chain_of(report: traceback.TracebackException) -> list[traceback.TracebackException]:
    """`report` and every report chained to it, each once."""
    reports: dict[int, traceback.TracebackException] = {}
    pending = [report]
    while pending:
        shown = pending.pop()
        if shown is None or id(shown) in reports:
            continue
        reports[id(shown)] = shown
        pending += [shown.__cause__, shown.__context__, *(shown.exceptions or ())]
    return list(reports.values())


def _line(filename: str, lineno: int) -> str:
    """`linecache.getline(filename, lineno)`, read by the front end's reader."""
    lines = _line_cache_lines(filename, None)
    return lines[lineno - 1] if 1 <= lineno <= len(lines) else ""


def _with_line(frame: traceback.FrameSummary) -> traceback.FrameSummary:
    """`frame` with the line (from 3.13 the lines) that Python's summary
    reads for it: none where it has no line number."""
    if frame.lineno is None or (_ALL_LINES and frame.end_lineno is None):
        return frame
    if _ALL_LINES:
        text = "\n".join(_line(frame.filename, lineno).rstrip()
                         for lineno in range(frame.lineno, frame.end_lineno + 1)) + "\n"
    else:
        text = _line(frame.filename, frame.lineno)
    return traceback.FrameSummary(frame.filename, frame.lineno, frame.name, lookup_line=False, line=text,
                                  end_lineno=frame.end_lineno, colno=frame.colno, end_colno=frame.end_colno)
