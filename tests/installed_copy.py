"""Whether the kestrix that this Python imports is this checkout's.

The suite tests the package as the checkout holds it. A Python whose kestrix
was installed from another state of it (an older build in the Python that a
shell finds first, another clone's) would run the suite against that code:
tests fail for faults the checkout has mended, or pass over faults it has
made. The suite's conftest compares the package's Python files and stops the
run where they differ, saying what to do."""

from pathlib import Path

CHECKOUT_PACKAGE = Path(__file__).resolve().parent.parent / "src" / "kestrix"


def files_unlike(installed: Path, source: Path) -> list[str]:
    """The Python files of the package at `source` (by their paths under it)
    that the package at `installed` does not hold byte for byte. An editable
    install imports the source itself, which is always alike."""
    if installed.resolve() == source.resolve():
        return []
    unlike = []
    for path in sorted(source.rglob("*.py")):
        relative = path.relative_to(source)
        copy = installed / relative
        if not copy.is_file() or copy.read_bytes() != path.read_bytes():
            unlike.append(str(relative))
    return unlike
