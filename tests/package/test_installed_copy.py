"""The suite stops where the kestrix it would test is no install of this
checkout: each file that differs, is missing, or is the same is told as such,
and so is an extension built from other C++ sources."""

import re
from types import SimpleNamespace

import kestrix.interpreter._native as native
from installed_copy import CHECKOUT, extension_unlike, files_unlike, identity_rule, install_unlike


def _package(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root


def test_an_install_is_told_from_the_source_file_by_file(tmp_path):
    source = _package(tmp_path / "src", {"__init__.py": "", "cli/run.py": "new = 1\n", "cli/stage.py": "step = ''\n",
                                         "data.txt": "not Python\n"})
    alike = _package(tmp_path / "alike", {"__init__.py": "", "cli/run.py": "new = 1\n", "cli/stage.py": "step = ''\n",
                                          "extra.py": "kept = 1\n"})
    older = _package(tmp_path / "older", {"__init__.py": "", "cli/run.py": "old = 1\n", "data.txt": "other\n"})
    assert files_unlike(alike, source) == []
    assert files_unlike(older, source) == ["cli/run.py", "cli/stage.py"]
    assert files_unlike(source, source) == []  # an editable install imports the source itself


def _extension(identity=None):
    module = SimpleNamespace(__name__="kestrix.interpreter._native",
                             __file__="/site/kestrix/interpreter/_native.cpython-311-x86_64-linux-gnu.so")
    if identity is not None:
        module._source_identity = identity
    return module


def test_an_extension_is_told_by_the_identity_of_the_sources_it_was_built_from(tmp_path):
    checkout = _package(tmp_path, {"CMakeLists.txt": "project(p)\n", "src/cpp/a.cpp": "int a;\n",
                                   "src/kestrix/__init__.py": ""})
    built = identity_rule()["source_identity"](checkout)
    named = ["interpreter/_native.cpython-311-x86_64-linux-gnu.so"]
    assert install_unlike(checkout / "src" / "kestrix", _extension(built), checkout) == []
    assert extension_unlike(_extension("0" * 64), checkout) == named
    assert extension_unlike(_extension(), checkout) == named  # built before it carried an identity
    (checkout / "src" / "cpp" / "a.cpp").write_text("int a;  // the C++ alone changed\n")
    assert install_unlike(checkout / "src" / "kestrix", _extension(built), checkout) == named


def test_the_identity_counts_the_cpp_sources_and_the_build_file_alone(tmp_path):
    identity = identity_rule()["source_identity"]
    checkout = _package(tmp_path, {"CMakeLists.txt": "project(p)\n", "src/cpp/a/x.cpp": "int x;\n",
                                   "src/cpp/a/x.hpp": "", "cmake/check_layers.py": "", "pyproject.toml": "",
                                   "src/cpp/notes.txt": "", "README.md": ""})
    last = identity(checkout)
    for changed, counts in [("src/cpp/a/x.hpp", True), ("src/cpp/b/new.h", True), ("CMakeLists.txt", True),
                            ("cmake/check_layers.py", False), ("pyproject.toml", False),
                            ("src/cpp/notes.txt", False), ("README.md", False)]:
        _package(checkout, {changed: "// changed\n"})
        now = identity(checkout)
        assert (now != last) == counts, changed
        last = now
    (checkout / "src" / "cpp" / "a" / "x.cpp").rename(checkout / "src" / "cpp" / "a" / "w.cpp")
    assert identity(checkout) != last
    last = identity(checkout)
    (checkout / "src" / "cpp" / "a" / "w.cpp").unlink()
    assert identity(checkout) != last


def test_the_built_extension_carries_the_identity_of_the_checkout():
    assert re.fullmatch("[0-9a-f]{64}", native._source_identity)
    assert native._source_identity == identity_rule()["source_identity"](CHECKOUT)


def test_the_build_writes_the_identity_and_refuses_a_source_it_does_not_watch(tmp_path):
    rule = identity_rule()
    checkout = _package(tmp_path / "checkout", {"CMakeLists.txt": "", "src/cpp/a.cpp": "", "src/cpp/b.hpp": ""})
    watched = tmp_path / "watched.txt"
    output = tmp_path / "source_identity.cpp"
    watched.write_text(f"{checkout / 'CMakeLists.txt'}\n{checkout / 'src/cpp/a.cpp'}\n")
    assert rule["main"](["source_identity.py", str(checkout), str(watched), str(output)]) == 1
    assert not output.exists()
    watched.write_text(watched.read_text() + f"{checkout / 'src/cpp/b.hpp'}\n")
    assert rule["main"](["source_identity.py", str(checkout), str(watched), str(output)]) == 0
    assert f'"{rule["source_identity"](checkout)}"' in output.read_text()
