"""Whether the kestrix that this Python imports is this checkout's.

The suite tests the package as the checkout holds it. A Python whose kestrix
was installed from another state of it (an older build in the Python that a
shell finds first, another clone's, an install made before the last change to
the C++) would run the suite against that code: tests fail for faults the
checkout has mended, or pass over faults it has made. The suite's conftest
compares the package's Python files, and the identity of the sources the
extension was built from with the checkout's, and stops the run where they
differ, saying what to do."""

import runpy
from functools import cache
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parent.parent
CHECKOUT_PACKAGE = CHECKOUT / "src" / "kestrix"


@cache
def identity_rule():
    """The build's own rule of which sources make the extension and of their
    identity (cmake/source_identity.py), as a namespace of its functions."""
    return runpy.run_path(str(CHECKOUT / "cmake" / "source_identity.py"))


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


def extension_unlike(native, checkout: Path) -> list[str]:
    """The extension module `native`, by the path of its file under the
    package, where the identity built into it is not that of the C++ sources
    of the checkout at `checkout` (an extension built before it carried one
    has none); else nothing. An editable install rebuilds the extension on
    import, so its identity is the checkout's by the time this asks."""
    if getattr(native, "_source_identity", None) == identity_rule()["source_identity"](checkout):
        return []
    package_path = native.__name__.split(".")[1:-1]
    return ["/".join([*package_path, Path(native.__file__).name])]


def install_unlike(installed: Path, native, checkout: Path = CHECKOUT) -> list[str]:
    """What of the package installed at `installed`, whose extension module
    is `native`, is not as the checkout at `checkout` would make it."""
    return extension_unlike(native, checkout) + files_unlike(installed, checkout / "src" / "kestrix")
