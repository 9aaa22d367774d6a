"""scripts/system-packages asks of the machine only what the build needs: a
C++20 compiler, the one CMake finds, and the headers of the Python that runs
the build. It installs g++ or the headers' package only where apt-get can run
without asking for anything, says what to install where it cannot, and lets a
missing ccache pass with a note.

Each case runs the script with PATH holding only a folder of stand-in
commands, which record how they were called. The stand-in python3 says where
its headers are (a folder of the case's own) and under which prefix it is
installed; a Python under /usr is the distribution's."""

import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "system-packages"
BASH = shutil.which("bash")

# A compiler that reads its input and answers with the status given.
COMPILER = '#!/bin/sh\necho "$0 $*" >> "$CALLS"\nwhile read -r _; do :; done\nexit {status}\n'
RECORDER = '#!/bin/sh\necho "$0 $*" >> "$CALLS"\nexit {status}\n'
# apt-get that, asked to install g++, puts a working g++ on PATH, and asked to
# install the package HEADERS_PACKAGE names, puts Python.h into the include
# folder of the stand-in python3. Like the real one, it prints its progress on
# standard output; it records the DEBIAN_FRONTEND it sees in the file FRONTEND
# names.
APT_GET = ('#!/bin/sh\necho "$0 $*" >> "$CALLS"\necho "${DEBIAN_FRONTEND-unset}" >> "$FRONTEND"\n'
           'echo "apt-get progress: $*"\n[ "$1" = install ] || exit 0\nfor word; do\n'
           '  case "$word" in\n'
           '    g++) printf \'%s\' "$GXX" > "$BIN/g++"; "$CHMOD" +x "$BIN/g++";;\n'
           '    "$HEADERS_PACKAGE") : > "$PY_INCLUDE/Python.h";;\n'
           '  esac\ndone\nexit 0\n')
# apt-get whose lists update but whose install fails.
APT_GET_FAILS = '#!/bin/sh\necho "$0 $*" >> "$CALLS"\n[ "$1" = install ] && exit 100\nexit 0\n'
# python3 answers the script's question about itself from the case's
# settings and records any other call (those of scripts/setup).
PYTHON3 = ('#!/bin/sh\ncase "$1 $2" in\n'
           '  "-c "*sysconfig*) printf \'%s\\n\' "$BIN/python3" "$PY_VERSION" "$PY_PREFIX" "$PY_INCLUDE"; exit 0;;\n'
           'esac\necho "$0 $*" >> "$CALLS"\n')
# dpkg-query that knows the version of the package python3 alone.
DPKG_QUERY = ('#!/bin/sh\necho "$0 $*" >> "$CALLS"\n'
              '[ "$*" = \'-W -f=${Version} python3\' ] && printf \'%s\' "$PYTHON3_PACKAGE" && exit 0\nexit 1\n')
# A sudo that needs no password: it runs what it is given, with DEBIAN_FRONTEND
# dropped from the environment, as the real one's env_reset drops it.
SUDO = ('#!/bin/sh\necho "$0 $*" >> "$CALLS"\n[ "$1" = -n ] && shift\n[ "$1" = true ] && exit 0\n'
        'unset DEBIAN_FRONTEND\nexec "$@"\n')
# env runs apt-get with the variables it is given; the real one does that.
ENV = f'#!/bin/sh\nexec {shutil.which("env")} "$@"\n'


def _tool(bin_dir: Path, name: str, text: str) -> None:
    path = bin_dir / name
    path.write_text(text)
    path.chmod(0o755)


def _run(tmp_path: Path, tools: dict[str, str | None], headers: bool = True, script: Path = SCRIPT,
         **env: str) -> tuple[subprocess.CompletedProcess, list[str]]:
    """Run `script` with PATH holding only `tools` (and python3, unless they
    name one of their own, or None for none); the stand-in python3's include folder holds
    Python.h where `headers` is true."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in {"python3": PYTHON3, "env": ENV, **tools}.items():
        if text is not None:
            _tool(bin_dir, name, text)
    include = tmp_path / "include" / "python3.11"
    include.mkdir(parents=True)
    if headers:
        (include / "Python.h").touch()
    calls = tmp_path / "calls"
    calls.touch()
    (tmp_path / "frontend").touch()
    environment = {"PATH": str(bin_dir), "CALLS": str(calls), "FRONTEND": str(tmp_path / "frontend"),
                   "BIN": str(bin_dir),
                   "GXX": COMPILER.format(status=0), "CHMOD": shutil.which("chmod"),
                   "PY_VERSION": "3.11", "PY_PREFIX": "/usr", "PY_INCLUDE": str(include),
                   "HEADERS_PACKAGE": "python3-dev", **env}
    result = subprocess.run([BASH, str(script)], capture_output=True, text=True, env=environment, timeout=120)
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


def _apt_get_asked_nothing_and_printed_on_standard_error(tmp_path: Path, result: subprocess.CompletedProcess,
                                                         installs: list[str]) -> None:
    """apt-get ran `installs` (its arguments), each with DEBIAN_FRONTEND set
    to noninteractive, and what it printed is on standard error, in order."""
    assert (tmp_path / "frontend").read_text().splitlines() == ["noninteractive"] * len(installs)
    assert "apt-get progress" not in result.stdout
    assert [line for line in result.stderr.splitlines() if line.startswith("apt-get progress: ")] == \
        [f"apt-get progress: {install}" for install in installs]


# The caller's own DEBIAN_FRONTEND (an interactive one here) is not the one
# apt-get runs with.
@pytest.mark.parametrize("root", [True, False], ids=["root", "sudo without password"])
def test_g_plus_plus_is_installed_where_apt_get_runs_without_asking(tmp_path, root):
    tools = {"apt-get": APT_GET, "id": _id(0 if root else 1000)}
    if not root:
        tools["sudo"] = SUDO
    result, calls = _run(tmp_path, tools, DEBIAN_FRONTEND="readline")
    assert result.returncode == 0, result.stderr
    installs = [call for call in calls if call.startswith("apt-get")]
    assert installs == ["apt-get update -qq", "apt-get install -y -qq g++"]
    assert calls[-1] == "g++ -std=c++20 -x c++ -fsyntax-only -"
    assert result.stdout == ""
    _apt_get_asked_nothing_and_printed_on_standard_error(tmp_path, result, ["update -qq", "install -y -qq g++"])


def test_the_check_passes_for_this_machines_compiler():
    compiler = shutil.which("g++") or shutil.which("clang++")
    if compiler is None:
        pytest.skip("no C++ compiler on this machine")
    env = {k: v for k, v in os.environ.items() if k != "CXX"}
    result = subprocess.run([BASH, str(SCRIPT)], capture_output=True, text=True, env=dict(env, CXX=compiler),
                            timeout=120)
    assert result.returncode == 0, result.stderr


# ---- the headers of the Python that runs the build ---------------------------

READY = {"g++": COMPILER.format(status=0), "ccache": RECORDER.format(status=0)}


def _apt_calls(calls: list[str]) -> list[str]:
    """The calls of apt-get, however it was started."""
    return [call for call in calls if call.startswith("apt-get")]


@pytest.mark.parametrize("prefix", ["/usr", "/root/.pyenv/versions/3.11.7", "/opt/python3.12"])
def test_headers_that_are_there_install_nothing(tmp_path, prefix):
    result, calls = _run(tmp_path, {**READY, "apt-get": APT_GET, "id": _id(0), "dpkg-query": DPKG_QUERY},
                         PY_PREFIX=prefix, PYTHON3_PACKAGE="3.11.2-1+b1")
    assert (result.returncode, result.stderr) == (0, "")
    assert [call for call in calls if not call.startswith("g++ ")] == []


# The package that holds the headers of the distribution's Python X.Y:
# python3-dev for its default python3 (the version of the package python3),
# python3.X-dev for any other.
PACKAGES = [
    # (the Python's version, the version of the package python3 or None where dpkg-query is missing, package)
    ("3.11", "3.11.2-1+b1", "python3-dev"),
    ("3.12", "3.12.3-0ubuntu2", "python3-dev"),
    ("3.12", "3.11.2-1+b1", "python3.12-dev"),
    ("3.11", "1:3.11.2-1", "python3-dev"),
    ("3.11", "3.1.4-1", "python3.11-dev"),
    ("3.1", "3.11.2-1+b1", "python3.1-dev"),
    ("3.11", "", "python3.11-dev"),
    ("3.11", None, "python3.11-dev"),
]


@pytest.mark.parametrize("root", [True, False], ids=["root", "sudo without password"])
@pytest.mark.parametrize("version, python3_package, package", PACKAGES)
def test_missing_headers_of_the_distribution_s_python_are_installed_with_their_package(
        tmp_path, version, python3_package, package, root):
    tools = {**READY, "apt-get": APT_GET, "id": _id(0 if root else 1000)}
    if not root:
        tools["sudo"] = SUDO
    if python3_package is not None:
        tools["dpkg-query"] = DPKG_QUERY
    result, calls = _run(tmp_path, tools, headers=False, PY_VERSION=version, PYTHON3_PACKAGE=python3_package or "",
                         HEADERS_PACKAGE=package)
    assert result.returncode == 0, result.stderr
    include = tmp_path / "include" / "python3.11"
    assert (include / "Python.h").is_file()
    installs = ["apt-get update -qq", f"apt-get install -y -qq {package}"]
    assert _apt_calls(calls) == installs
    if not root:
        # sudo resets the environment: the variable is given to env, which
        # sudo runs.
        assert [call for call in calls if call.startswith("sudo")] == \
            ["sudo -n true"] + [f"sudo -n env DEBIAN_FRONTEND=noninteractive {call}" for call in installs]
    assert result.stdout == ""
    _apt_get_asked_nothing_and_printed_on_standard_error(
        tmp_path, result, [call.removeprefix("apt-get ") for call in installs])
    assert result.stderr.splitlines() == [
        f"scripts/system-packages: the headers of the Python that runs the build ({tmp_path}/bin/python3, "
        f"Python {version}) are missing from {include}",
        f"scripts/system-packages: installing {package} with apt-get",
        "apt-get progress: update -qq",
        f"apt-get progress: install -y -qq {package}",
    ]


UPDATE_AND_INSTALL = ["apt-get update -qq", "apt-get install -y -qq {package}"]
FAILED_INSTALLS = [
    pytest.param(APT_GET_FAILS, UPDATE_AND_INSTALL, id="install fails"),
    pytest.param(RECORDER.format(status=100), UPDATE_AND_INSTALL[:1], id="update fails"),
    # apt-get that succeeds without the package's files appearing.
    pytest.param(RECORDER.format(status=0), UPDATE_AND_INSTALL, id="succeeds without the files"),
]


@pytest.mark.parametrize("apt_get, runs", FAILED_INSTALLS)
def test_an_install_that_leaves_the_headers_missing_fails_naming_the_package(tmp_path, apt_get, runs):
    result, calls = _run(tmp_path, {**READY, "apt-get": apt_get, "id": _id(0), "dpkg-query": DPKG_QUERY},
                         headers=False, PYTHON3_PACKAGE="3.11.2-1+b1")
    assert result.returncode == 1
    assert _apt_calls(calls) == [call.format(package="python3-dev") for call in runs]
    said = (f"apt-get installed python3-dev, but {tmp_path}/include/python3.11/Python.h is still missing"
            if apt_get == RECORDER.format(status=0) else
            "apt-get could not install python3-dev; please install it (apt-get install python3-dev)")
    assert result.stderr.splitlines()[-1] == f"scripts/system-packages: {said}"


@pytest.mark.parametrize("apt_get, runs", FAILED_INSTALLS)
def test_an_install_that_leaves_no_compiler_fails(tmp_path, apt_get, runs):
    result, calls = _run(tmp_path, {"apt-get": apt_get, "id": _id(0)})
    assert result.returncode == 1
    assert _apt_calls(calls) == [call.format(package="g++") for call in runs]
    assert result.stderr.splitlines()[-1] == ("scripts/system-packages: apt-get could not install a C++20 g++; "
                                              "please install a C++20 compiler (g++ 10 or later, or clang++ 10 or "
                                              "later)")


CANNOT_INSTALL = [
    pytest.param({"id": _id(0)}, id="no apt-get"),
    pytest.param({"apt-get": APT_GET, "id": _id(1000)}, id="not root, no sudo"),
    pytest.param({"apt-get": APT_GET, "id": _id(1000), "sudo": RECORDER.format(status=1)},
                 id="not root, sudo asks for a password"),
]


@pytest.mark.parametrize("tools", CANNOT_INSTALL)
def test_where_apt_get_cannot_run_the_package_is_named_and_the_script_fails(tmp_path, tools):
    result, calls = _run(tmp_path, {**READY, "dpkg-query": DPKG_QUERY, **tools}, headers=False,
                         PY_VERSION="3.12", PYTHON3_PACKAGE="3.11.2-1+b1")
    assert result.returncode == 1
    assert result.stderr.splitlines()[-1] == \
        "scripts/system-packages: please install them: on Debian or Ubuntu, apt-get install python3.12-dev"
    assert _apt_calls(calls) == []


@pytest.mark.parametrize("tools", CANNOT_INSTALL)
def test_scripts_setup_stops_before_the_build_where_the_headers_are_missing(tmp_path, tools):
    # scripts/setup finds its folder with dirname and starts the script
    # through env, which looks for bash on PATH.
    tools = {**READY, **tools, "dirname": f'#!/bin/sh\nexec {shutil.which("dirname")} "$@"\n',
             "bash": f'#!/bin/sh\nexec {BASH} "$@"\n'}
    result, calls = _run(tmp_path, tools, headers=False, script=ROOT / "scripts" / "setup")
    assert result.returncode == 1
    assert "apt-get install python3.11-dev" in result.stderr
    assert "scripts/setup: installing" not in result.stderr
    assert [call for call in calls if call.startswith("python3")] == []


# python3 for scripts/setup and scripts/run-example: it answers the question
# of scripts/system-packages, prints on standard output as pip does, and, as
# the command line, prints a listing.
PYTHON3_PIP_AND_LISTING = (
    '#!/bin/sh\ncase "$1 $2" in\n'
    '  "-c "*sysconfig*) printf \'%s\\n\' "$BIN/python3" "$PY_VERSION" "$PY_PREFIX" "$PY_INCLUDE"; exit 0;;\n'
    '  "-m pip") echo "Successfully installed the stand-in";;\n'
    '  "-m kestrix.interpreter") echo "the listing of $3";;\n'
    'esac\necho "$0 $*" >> "$CALLS"\n')


@pytest.mark.parametrize("root", [True, False], ids=["root", "sudo without password"])
def test_scripts_run_example_prints_the_listing_alone_on_standard_output(tmp_path, root):
    # With the headers missing: apt-get installs them and prints its
    # progress, and pip prints too; all of it goes to standard error.
    tools = {**READY, "apt-get": APT_GET, "id": _id(0 if root else 1000),
             "dpkg-query": DPKG_QUERY, "python3": PYTHON3_PIP_AND_LISTING,
             "dirname": f'#!/bin/sh\nexec {shutil.which("dirname")} "$@"\n',
             "bash": f'#!/bin/sh\nexec {BASH} "$@"\n'}
    if not root:
        tools["sudo"] = SUDO
    result, calls = _run(tmp_path, tools, headers=False, script=ROOT / "scripts" / "run-example",
                         PYTHON3_PACKAGE="3.11.2-1+b1")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "the listing of examples/inventory.py\n"
    assert [call.split()[2] for call in calls if call.startswith("python3 -m")] == ["pip", "pip", "kestrix.interpreter"]
    assert result.stderr.count("Successfully installed the stand-in") == 2
    assert "scripts/setup: installing the build tools" in result.stderr
    _apt_get_asked_nothing_and_printed_on_standard_error(tmp_path, result, ["update -qq", "install -y -qq python3-dev"])


@pytest.mark.parametrize("prefix", ["/root/.pyenv/versions/3.11.7", "/usr/local", "/opt/python3.11"])
def test_missing_headers_of_a_python_of_its_own_are_not_looked_for_in_a_package(tmp_path, prefix):
    result, calls = _run(tmp_path, {**READY, "apt-get": APT_GET, "id": _id(0), "dpkg-query": DPKG_QUERY},
                         headers=False, PY_PREFIX=prefix, PYTHON3_PACKAGE="3.11.2-1+b1")
    assert result.returncode == 1
    assert result.stderr.splitlines() == [
        f"scripts/system-packages: the headers of the Python that runs the build ({tmp_path}/bin/python3, "
        f"Python 3.11) are missing from {tmp_path}/include/python3.11; that Python is not the distribution's "
        f"(it is installed under {prefix}), so no system package has them: reinstall that Python with its headers",
    ]
    assert _apt_calls(calls) == []


def test_a_machine_without_compiler_or_headers_gets_both_with_one_update(tmp_path):
    result, calls = _run(tmp_path, {"ccache": RECORDER.format(status=0), "apt-get": APT_GET, "id": _id(0),
                                    "dpkg-query": DPKG_QUERY}, headers=False, PYTHON3_PACKAGE="3.11.2-1+b1")
    assert result.returncode == 0, result.stderr
    assert _apt_calls(calls) == ["apt-get update -qq", "apt-get install -y -qq g++",
                                 "apt-get install -y -qq python3-dev"]


def test_where_nothing_can_be_installed_both_the_compiler_and_the_headers_are_named(tmp_path):
    result, calls = _run(tmp_path, {"id": _id(1000), "dpkg-query": DPKG_QUERY}, headers=False,
                         PYTHON3_PACKAGE="3.11.2-1+b1")
    assert result.returncode == 1
    assert "on Debian or Ubuntu: apt-get install g++" in result.stderr
    assert result.stderr.splitlines()[-1] == \
        "scripts/system-packages: please install them: on Debian or Ubuntu, apt-get install python3-dev"


@pytest.mark.parametrize("python3, said", [
    (None, "scripts/system-packages: no python3 on PATH; the build runs with it"),
    ('#!/bin/sh\nexit 1\n', "scripts/system-packages: python3 could not say where its headers are"),
    ('#!/bin/sh\necho /usr/bin/python3\n',
     "scripts/system-packages: python3 could not say where its headers are (it printed: /usr/bin/python3)"),
])
def test_a_python3_that_cannot_answer_stops_the_script(tmp_path, python3, said):
    result, calls = _run(tmp_path, {**READY, "apt-get": APT_GET, "id": _id(0), "python3": python3})
    assert result.returncode == 1
    assert result.stderr.splitlines() == [said]
    assert _apt_calls(calls) == []


@pytest.mark.parametrize("headers", [True, False])
def test_the_python_running_the_tests_is_asked_where_its_headers_are(tmp_path, headers):
    # This Python, given a prefix of its own (PYTHONHOME) that holds its
    # standard library and, where `headers` is true, its headers.
    prefix = tmp_path / "prefix"
    version = "python%d.%d" % sys.version_info[:2]
    (prefix / "lib").mkdir(parents=True)
    (prefix / "lib" / version).symlink_to(sysconfig.get_paths()["stdlib"])
    include = prefix / "include" / version
    include.mkdir(parents=True)
    if headers:
        (include / "Python.h").touch()
    python3 = f'#!/bin/sh\nPYTHONHOME={prefix} exec {sys.executable} "$@"\n'
    result, calls = _run(tmp_path, {**READY, "apt-get": APT_GET, "id": _id(0), "python3": python3})
    assert _apt_calls(calls) == []
    if headers:
        assert (result.returncode, result.stderr) == (0, "")
    else:
        assert result.returncode == 1
        assert result.stderr.startswith(
            f"scripts/system-packages: the headers of the Python that runs the build ({sys.executable}, "
            f"Python {version.removeprefix('python')}) are missing from {include}; that Python is not the "
            f"distribution's (it is installed under {prefix})")
