"""Functions made by exec at module level, in namespaces named after this
module, from text compiled under file names that are no file of that text.
The module's own file must never stand in for it: a function whose text is
nowhere is refused with the reason, one whose text the line cache holds under
its exact file name compiles from that text."""

import linecache


def _made(name, source, filename):
    namespace = {"__name__": __name__}
    exec(compile(source, filename, "exec"), namespace)  # noqa: S102
    return namespace[name]


# No file of that name, and no text under it in the line cache.
unread = _made("unread", "def unread(x: int) -> int:\n    return x + 1\n", "/nonexistent/made_up.py")

# A name that begins like "<string>" but does not end like it.
half_bracketed = _made("half_bracketed", "def half_bracketed(x: int) -> int:\n    return x + 2\n", "<made up")

# The text in the line cache under the file name given to compile.
_CACHED = "/nonexistent/cached_text.py"
_CACHED_SOURCE = "def cached_text(x: int) -> int:\n    return x + 3\n"
linecache.cache[_CACHED] = (len(_CACHED_SOURCE), None, _CACHED_SOURCE.splitlines(True), _CACHED)
cached_text = _made("cached_text", _CACHED_SOURCE, _CACHED)


def step(x: int) -> int:
    return 2 * x
