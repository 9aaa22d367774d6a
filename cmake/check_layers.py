"""Check that the C++ sources include headers of their own layer or lower.

Every folder under src/cpp has a layer (the table below, lowest first). A
file may include a header of its own layer or of a layer below it; an include
that reaches a higher layer fails the check unless it is on the allow-list
(layer_exceptions.txt beside this script: one `from -> to  # reason` a line).
An allow-list entry that no longer matches an include fails the check too, so
the list only shrinks.

Usage: check_layers.py SOURCE_ROOT [STAMP_FILE]
Exit status 0 when the order holds, 1 otherwise (each fault on a line of its
own on standard error). With STAMP_FILE, the file is touched on success so
that a build system can run the check only when a source changed.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

# Folder (relative to the source root) -> layer. The longest matching prefix
# decides, so interpreter/<folder> is looked up before interpreter.
LAYERS: dict[str, int] = {
    "host": 0,
    "interpreter/diagnostics": 0,
    "interpreter/type_model": 1,
    "interpreter/records": 1,
    "interpreter/intake": 2,
    "interpreter/registry": 2,
    "interpreter/context": 2,
    "interpreter/services": 3,
    "interpreter/expressions": 4,
    "interpreter/statements": 4,
    "interpreter/analysis": 4,
    "interpreter/eq_hash": 4,
    "interpreter/driver": 5,
    "bindings": 6,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".hpp", ".cpp", ".h", ".cc"}


def layer_of(relative: str) -> int | None:
    folder = relative.rsplit("/", 1)[0] if "/" in relative else ""
    best = None
    for prefix, layer in LAYERS.items():
        if folder == prefix or folder.startswith(prefix + "/"):
            if best is None or len(prefix) > len(best[0]):
                best = (prefix, layer)
    return None if best is None else best[1]


def read_allowed(path: Path) -> dict[tuple[str, str], str]:
    allowed: dict[tuple[str, str], str] = {}
    for number, line in enumerate(path.read_text().splitlines(), 1):
        text, _, reason = line.partition("#")
        text = text.strip()
        if not text:
            continue
        source, arrow, target = text.partition("->")
        if not arrow or not reason.strip():
            raise SystemExit(f"{path}:{number}: expected 'from -> to  # reason'")
        allowed[(source.strip(), target.strip())] = reason.strip()
    return allowed


def check(root: Path, allowed: dict[tuple[str, str], str]) -> list[str]:
    faults: list[str] = []
    used: set[tuple[str, str]] = set()
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        own = layer_of(relative)
        if own is None:
            faults.append(f"{relative}: lies in a folder that has no layer")
            continue
        text = path.read_text(encoding="utf-8")
        for match in INCLUDE.finditer(text):
            target = match.group(1)
            if not (root / target).is_file():
                continue  # a header of another project or of the build
            theirs = layer_of(target)
            if theirs is None or theirs <= own:
                continue
            if (relative, target) in allowed:
                used.add((relative, target))
                continue
            line = text.count("\n", 0, match.start()) + 1
            faults.append(
                f"{relative}:{line}: includes {target} (layer {theirs}) "
                f"from layer {own}: a file may include its own layer or lower"
            )
    for source, target in sorted(set(allowed) - used):
        faults.append(f"allow-list entry '{source} -> {target}' matches no upward include: remove it")
    return faults


def main(argv: list[str]) -> int:
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-5], file=sys.stderr)
        return 2
    root = Path(argv[1])
    allowed = read_allowed(Path(__file__).with_name("layer_exceptions.txt"))
    faults = check(root, allowed)
    for fault in faults:
        print(f"layer check: {fault}", file=sys.stderr)
    if faults:
        return 1
    if len(argv) == 3:
        Path(argv[2]).touch()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
