"""scripts/system-packages asks of the machine only what the build needs: a
C++20 compiler, the one CMake finds. It installs g++ only where apt-get can
run without asking for anything, says what to install where it cannot, and
lets a missing ccache pass with a note.

Each case runs the script with PATH holding only a folder of stand-in
commands, which record how they were called."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "system-packages"
BASH = shutil.which("bash")

# A compiler that reads its input and answers with the status given.
COMPILER = '#!/bin/sh\necho "$0 $*" >> "$CALLS"\nwhile read -r _; do :; done\nexit {status}\n'
RECORDER = '#!/bin/sh\necho "$0 $*" >> "$CALLS"\nexit {status}\n'
# apt-get that, asked to install g++, puts a working g++ on PATH.
APT_GET = ('#!/bin/sh\necho "$0 $*" >> "$CALLS"\n'
           'case "$*" in *install*g++*) printf \'%s\' "$GXX" > "$BIN/g++"; "$CHMOD" +x "$BIN/g++";; esac\nexit 0\n')


def _tool(bin_dir: Path, name: str, text: str) -> None:
    path = bin_dir / name
    path.write_text(text)
    path.chmod(0o755)


def _run(tmp_path: Path, tools: dict[str, str], **env: str) -> tuple[subprocess.CompletedProcess, list[str]]:
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in tools.items():
        _tool(bin_dir, name, text)
    calls = tmp_path / "calls"
    calls.touch()
    environment = {"PATH": str(bin_dir), "CALLS": str(calls), "BIN": str(bin_dir),
                   "GXX": COMPILER.format(status=0), "CHMOD": shutil.which("chmod"), **env}
    result = subprocess.run([BASH, str(SCRIPT)], capture_output=True, text=True, env=environment, timeout=120)
    names = [Path(line.split()[0]).name + " " + " ".join(line.split()[1:]) for line in calls.read_text().splitlines()]
    return result, names


def _id(uid: int) -> str:
    return f'#!/bin/sh\necho {uid}\n'


@pytest.mark.parametrize("name", ["c++", "g++", "clang++"])
def test_any_compiler_cmake_finds_is_enough_and_a_missing_ccache_is_a_note(tmp_path, name):
    result, calls = _run(tmp_path, {name: COMPILER.format(status=0), "apt-get": RECORDER.format(status=0),
                                    "id": _id(0)})
    assert result.returncode == 0, result.stderr
    assert calls == [f"{name} -std=c++20 -x c++ -fsyntax-only -"]
    assert "note: ccache is not installed; the build runs without it" in result.stderr


def test_a_ready_machine_installs_nothing_and_says_nothing(tmp_path):
    result, calls = _run(tmp_path, {"g++": COMPILER.format(status=0), "ccache": RECORDER.format(status=0),
                                    "apt-get": RECORDER.format(status=0), "id": _id(0)})
    assert (result.returncode, result.stderr) == (0, "")
    assert [call for call in calls if not call.startswith("g++ ")] == []


def test_the_compiler_cxx_names_is_the_one_checked(tmp_path):
    result, calls = _run(tmp_path, {"my-cxx": COMPILER.format(status=0), "g++": COMPILER.format(status=1)},
                         CXX="my-cxx --gcc-toolchain=/opt")
    assert result.returncode == 0, result.stderr
    assert calls == ["my-cxx --gcc-toolchain=/opt -std=c++20 -x c++ -fsyntax-only -"]


@pytest.mark.parametrize("tools, said", [
    # No compiler, no apt-get.
    ({}, "no C++ compiler found"),
    # A compiler without C++20, not root, and a sudo that asks for a password.
    ({"g++": COMPILER.format(status=1), "apt-get": RECORDER.format(status=0), "id": _id(1000),
      "sudo": RECORDER.format(status=1)}, "the C++ compiler 'g++' does not compile C++20"),
    # No compiler, not root, no sudo.
    ({"apt-get": RECORDER.format(status=0), "id": _id(1000)}, "no C++ compiler found"),
])
def test_where_nothing_can_be_installed_it_says_what_to_install_and_fails(tmp_path, tools, said):
    result, calls = _run(tmp_path, tools)
    assert result.returncode == 1
    assert said in result.stderr
    assert "please install a C++20 compiler" in result.stderr and "apt-get install g++" in result.stderr
    assert [call for call in calls if "apt-get" in call] == []


def test_a_compiler_cxx_names_that_is_missing_is_not_replaced_by_an_install(tmp_path):
    result, calls = _run(tmp_path, {"apt-get": RECORDER.format(status=0), "id": _id(0)}, CXX="clang++-99")
    assert result.returncode == 1
    assert "the C++ compiler that CXX names, 'clang++-99', is not found" in result.stderr
    assert calls == []


@pytest.mark.parametrize("root", [True, False])
def test_g_plus_plus_is_installed_where_apt_get_runs_without_asking(tmp_path, root):
    tools = {"apt-get": APT_GET, "id": _id(0 if root else 1000)}
    if not root:
        # A sudo that needs no password: it runs what it is given.
        tools["sudo"] = ('#!/bin/sh\necho "$0 $*" >> "$CALLS"\n[ "$1" = -n ] && shift\n'
                         '[ "$1" = true ] && exit 0\nexec "$@"\n')
    result, calls = _run(tmp_path, tools)
    assert result.returncode == 0, result.stderr
    installs = [call for call in calls if call.startswith("apt-get")]
    assert installs == ["apt-get update -qq", "apt-get install -y -qq g++"]
    assert calls[-1] == "g++ -std=c++20 -x c++ -fsyntax-only -"


def test_the_check_passes_for_this_machines_compiler():
    compiler = shutil.which("g++") or shutil.which("clang++")
    if compiler is None:
        pytest.skip("no C++ compiler on this machine")
    env = {k: v for k, v in os.environ.items() if k != "CXX"}
    result = subprocess.run([BASH, str(SCRIPT)], capture_output=True, text=True, env=dict(env, CXX=compiler),
                            timeout=120)
    assert result.returncode == 0, result.stderr
