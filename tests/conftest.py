"""Fixtures shared by the test folders."""

import signal
import sys
from pathlib import Path

import pytest

import kestrix
import kestrix.interpreter._native
from installed_copy import CHECKOUT_PACKAGE, install_unlike

# An object of the extension still alive when the suite's process exits is
# reported: the suite drops every program it makes.
kestrix.interpreter._native._report_leaks_at_exit(True)


def pytest_configure(config):
    """Stops the run where this Python's kestrix is no install of this
    checkout (see installed_copy)."""
    installed = Path(kestrix.__file__).resolve().parent
    unlike = install_unlike(installed, kestrix.interpreter._native) if CHECKOUT_PACKAGE.is_dir() else []
    if unlike:
        shown = ", ".join(unlike[:3]) + (f" and {len(unlike) - 3} more" if len(unlike) > 3 else "")
        pytest.exit(f"the kestrix that {sys.executable} imports ({installed}) is not installed from this "
                    f"checkout ({shown} differ): install it first with scripts/setup, or run scripts/test",
                    returncode=4)


@pytest.fixture
def refused():
    """Compiles entry functions in a program of their own and returns the
    ValueError that refuses them (its last note is the documentation note
    Program adds)."""
    from kestrix.program import Program

    def refuse(*entries):
        with pytest.raises(ValueError) as info:
            Program().compile(*entries)
        return info.value

    return refuse


@pytest.fixture
def sigint_raises():
    """Python's own SIGINT handler for the test's duration, so that an interrupt
    of the main thread (`_thread.interrupt_main()`, SIGINT sent to this process)
    raises KeyboardInterrupt however the test run was started: a run started in
    the background of a shell script inherits SIGINT ignored, and then Python
    installs no handler of its own and such an interrupt does nothing. What was
    there before is put back afterwards."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield
    finally:
        if previous is not None:  # None: a handler that Python did not install, which it cannot put back
            signal.signal(signal.SIGINT, previous)


def _indent(line):
    return len(line) - len(line.lstrip(" "))


def _code_blocks(note):
    """The blocks of code a note shows: runs of lines indented by four spaces,
    with that indentation taken off."""
    blocks, block = [], []
    for line in note.split("\n"):
        if line.startswith("    "):
            block.append(line[4:])
        elif block:
            blocks.append(block)
            block = []
    if block:
        blocks.append(block)
    return blocks


def _block_at(block, lines, b, r, base):
    """Whether the lines of `block` from `b` on stand in `lines` from `r` on,
    each indented `base` more than in the block; a line in angle brackets
    stands for one or more lines indented at least as far."""
    if b == len(block):
        return True
    depth = base + _indent(block[b])
    text = block[b].strip()
    if text.startswith("<") and text.endswith(">"):
        k = r
        while k < len(lines) and lines[k].strip() and _indent(lines[k]) >= depth:
            k += 1
            if _block_at(block, lines, b + 1, k, base):
                return True
        return False
    return (r < len(lines) and _indent(lines[r]) == depth and lines[r].strip() == text
            and _block_at(block, lines, b + 1, r + 1, base))


@pytest.fixture
def written_as_noted():
    """Checks that the text of a function follows the forms a note writes out,
    word for word: each block of code the note shows stands in it, indented as
    shown (a line in angle brackets, which names steps the note describes in
    words, standing for one or more lines); each assignment and each `if`
    line the note quotes is a line of it; and what the note puts in place of a
    part of a statement stands in it."""
    import inspect
    import re

    def check(note, func):
        lines = inspect.getsource(func).splitlines()
        stripped = [line.strip() for line in lines]
        for block in _code_blocks(note):
            assert any(_block_at(block, lines, 0, start, _indent(lines[start]) - _indent(block[0]))
                       for start in range(len(lines))), (block, func.__name__)
        for assignment in re.findall(r"'([A-Za-z_]\w* = [^']+)'", note):
            assert assignment in stripped, (assignment, func.__name__)
        for test in re.findall(r"'(if [^']+:)(?: break)?'", note):
            assert test in stripped, (test, func.__name__)
        for stand_in, part in re.findall(r"'([^']+)' in place of '([^']+)'", note):
            source = "\n".join(lines)
            assert stand_in in source and part not in source, (stand_in, part, func.__name__)

    return check
