"""The build's check of the C++ layer order (cmake/check_layers.py)."""

import runpy
from pathlib import Path
from types import SimpleNamespace

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "cmake" / "check_layers.py"


@pytest.fixture(scope="module")
def layers():
    return SimpleNamespace(**runpy.run_path(str(SCRIPT)))


def write(root: Path, files: dict[str, str]) -> Path:
    for relative, text in files.items():
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root


def test_the_source_tree_keeps_its_layer_order(layers):
    allowed = layers.read_allowed(SCRIPT.with_name("layer_exceptions.txt"))
    assert layers.check(ROOT / "src" / "cpp", allowed) == []
    assert len(allowed) <= 9


def test_every_interpreter_source_lies_in_a_layer_folder():
    flat = [p.name for p in (ROOT / "src" / "cpp" / "interpreter").iterdir() if p.is_file()]
    assert flat == []


@pytest.mark.parametrize(
    ("source", "target", "faults"),
    [
        # same layer, lower layer, and a header that is not ours: all fine
        ("interpreter/registry/a.cpp", "interpreter/intake/b.hpp", []),
        ("interpreter/driver/a.cpp", "host/b.hpp", []),
        ("bindings/a.cpp", "interpreter/driver/b.hpp", []),
        ("interpreter/type_model/a.cpp", "interpreter/registry/b.hpp",
         ["interpreter/type_model/a.cpp:2: includes interpreter/registry/b.hpp (layer 2) from layer 1: "
          "a file may include its own layer or lower"]),
        ("host/a.hpp", "bindings/b.hpp",
         ["host/a.hpp:2: includes bindings/b.hpp (layer 6) from layer 0: a file may include its own layer or lower"]),
    ],
)
def test_an_include_of_a_higher_layer_is_a_fault(layers, tmp_path, source, target, faults):
    root = write(tmp_path, {source: f'// one\n#include "{target}"\n#include <vector>\n', target: ""})
    assert layers.check(root, {}) == faults


def test_the_allow_list_admits_its_entries_and_must_not_go_stale(layers, tmp_path):
    root = write(tmp_path, {"host/a.hpp": '#include "interpreter/records/b.hpp"\n', "interpreter/records/b.hpp": ""})
    assert layers.check(root, {("host/a.hpp", "interpreter/records/b.hpp"): "why"}) == []
    assert layers.check(root, {("host/a.hpp", "interpreter/records/b.hpp"): "why", ("host/x.hpp", "bindings/y.hpp"): "why"}) == [
        "allow-list entry 'host/x.hpp -> bindings/y.hpp' matches no upward include: remove it"]


def test_a_file_outside_the_layer_folders_is_a_fault(layers, tmp_path):
    root = write(tmp_path, {"interpreter/a.cpp": "", "misc/b.cpp": ""})
    assert layers.check(root, {}) == [
        "interpreter/a.cpp: lies in a folder that has no layer", "misc/b.cpp: lies in a folder that has no layer"]


def test_an_entry_without_a_reason_is_refused(layers, tmp_path):
    listing = tmp_path / "exceptions.txt"
    listing.write_text("# comment\n\nhost/a.hpp -> bindings/b.hpp\n")
    with pytest.raises(SystemExit, match="exceptions.txt:3: expected 'from -> to  # reason'"):
        layers.read_allowed(listing)
