"""The front end's reader of a function's file leaves no file descriptor open,
whichever way the read ends.

Cold requests (each of a new function whose code names a new file) of one kind
of file at a time: a file that reads, a missing file, a folder, a file that
cannot be opened for lack of permission, bytes that do not decode, a named pipe
(which the reader opens and then refuses, as the host's tokenizer cannot seek
back in it) and a file deleted after its status was taken and before it is
opened (an audit hook on the reader's "open" event deletes it). The process's
open descriptors are counted before and after: a descriptor left open by any
way out of the read shows. Each request also gives what the kind's first gave,
so a reader that ran out of descriptors, and took that for "no file", shows
there too.

The requests run in a process of their own under a deadline of minutes: an
audit hook stays for the life of its process, and a read of a pipe that went
wrong would wait for ever.
"""

import json
import os
import stat
import subprocess
import sys
from pathlib import Path

import pytest

from .cli_run import ENV

ROOT = Path(__file__).resolve().parents[2]
DEADLINE = 300
REQUESTS = 150

pytestmark = pytest.mark.skipif(not Path("/proc/self/fd").is_dir(), reason="counts /proc/self/fd of Linux")

SCRIPT = """
import json, os, sys
from kestrix.program import Program

kind, folder, unreadable = sys.argv[1], sys.argv[2], sys.argv[3]
requests = int(sys.argv[4])
TEXT = "def f(a: int) -> int:\\n    return a + 1\\n"
opened, doomed = [], set()


def audit(event, args):
    if event == "open" and args[0] in paths:
        opened[-1] += 1
        if args[0] in doomed:
            doomed.discard(args[0])
            os.unlink(args[0])


paths = set()
sys.addaudithook(audit)
numbers = iter(range(10 ** 6))


def new_file(data):
    path = os.path.join(folder, f"kx_fd_{next(numbers)}.py")
    with open(path, "wb") as f:
        f.write(data)
    return path


def made(kind):
    \"\"\"A new path of the kind, and what closes the test's own descriptors
    for it once the request is done.\"\"\"
    if kind == "reads":
        return new_file(TEXT.encode()), None
    if kind == "missing":
        return os.path.join(folder, f"kx_fd_{next(numbers)}.py"), None
    if kind == "folder":
        path = os.path.join(folder, f"kx_fd_{next(numbers)}.py")
        os.mkdir(path)
        return path, None
    if kind == "no permission":
        if unreadable:
            # A link to a file that not even the superuser may read.
            path = os.path.join(folder, f"kx_fd_{next(numbers)}.py")
            os.symlink(unreadable, path)
        else:
            path = new_file(TEXT.encode())
            os.chmod(path, 0o200)
        return path, None
    if kind == "undecodable":
        return new_file(b"# coding: ascii\\n" + TEXT.encode() + b"# \\xff\\n"), None
    if kind == "named pipe":
        path = os.path.join(folder, f"kx_fd_{next(numbers)}.py")
        os.mkfifo(path)
        # A writer that never writes, so the reader's open returns at once.
        writer = os.open(path, os.O_RDWR | os.O_NONBLOCK)
        return path, lambda: os.close(writer)
    if kind == "deleted before open":
        path = new_file(TEXT.encode())
        doomed.add(path)
        return path, None
    raise AssertionError(kind)


def request():
    path, done = made(kind)
    paths.add(path)
    opened.append(0)
    namespace = {}
    exec(compile(TEXT, path, "exec"), namespace)
    try:
        outcome = Program().compile(namespace["f"])
    except ValueError as refusal:
        outcome = str(refusal).replace(path, "{path}")
    finally:
        if done is not None:
            done()
    return outcome


def descriptors():
    return len(os.listdir("/proc/self/fd"))


first = request()
before = descriptors()
outcomes = [request() for _ in range(requests)]
after = descriptors()
print(json.dumps({"first": first, "others": [o for o in outcomes if o != first], "opened": opened,
                  "before": before, "after": after, "doomed": sorted(doomed)}))
"""


def _write_only_file():
    """A file that the superuser, too, is refused to open for reading: a
    system setting that may only be written (the kernel checks its mode bits
    for everyone). None where there is none."""
    for folder, _, files in os.walk("/proc/sys"):
        for name in files:
            path = os.path.join(folder, name)
            try:
                mode = os.stat(path).st_mode
            except OSError:  # a setting that went away or that hides its status
                continue
            if not stat.S_ISREG(mode) or mode & 0o444:
                continue
            try:
                with open(path, "rb"):
                    pass
            except PermissionError:
                return path
            except OSError:  # refused for another reason: not the case wanted
                continue
    return None


def _unreadable_target():
    """What the script links to for a file it may not read: "" where a file's
    own mode keeps this process from reading it."""
    if os.geteuid() != 0:
        return ""
    target = _write_only_file()
    if target is None:
        pytest.skip("running as the superuser, which reads any file, and no setting under /proc/sys is write-only")
    return target


KINDS = ["reads", "missing", "folder", "no permission", "undecodable", "named pipe", "deleted before open"]


@pytest.mark.parametrize("kind", KINDS)
def test_cold_requests_leave_no_descriptor_open(tmp_path, kind):
    unreadable = _unreadable_target() if kind == "no permission" else ""
    try:
        done = subprocess.run([sys.executable, "-c", SCRIPT, kind, str(tmp_path), unreadable, str(REQUESTS)],
                              cwd=ROOT, capture_output=True, text=True, env=ENV, timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the requests were still running after {DEADLINE} s")
    assert done.returncode == 0, done.stderr
    found = json.loads(done.stdout)
    # The kind's own way out of the read (a refusal's text, but for the file
    # that reads), the same for every request.
    assert (found["first"] == ["f$Int"]) if kind == "reads" else isinstance(found["first"], str)
    assert found["others"] == []
    # Every file that is there is opened (a folder as the host's open() opens
    # one, before it sees what it is); the deleted one is gone then.
    if kind != "missing":
        assert all(count >= 1 for count in found["opened"])
    assert found["doomed"] == []
    assert found["after"] == found["before"]
