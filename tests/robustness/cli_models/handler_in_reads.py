"""A model whose function is refused with an exception of its own code (its
annotation calls a function that raises), whose notes, text and note's text
are read through code that counts the reads of the run.

At the KX_AT-th read of the kind that KX_READ names ("__notes__", "__str__",
"note"), the reading code raises SIGUSR1 in this process, whose handler raises
TimeoutError, as a time limit that strikes at that read would. With
KX_COUNTS, the reads of each kind are written to that file as the process
exits."""

import atexit
import json
import os
import signal

SEEN = {"__notes__": 0, "__str__": 0, "note": 0}


def _read(kind):
    SEEN[kind] += 1
    if kind == os.environ.get("KX_READ") and SEEN[kind] == int(os.environ["KX_AT"]):
        os.kill(os.getpid(), signal.SIGUSR1)


def _on_signal(signum, frame):
    raise TimeoutError("time is up")


class Note:
    def __str__(self):
        _read("note")
        return "checked against the rate table"


class RateError(Exception):
    @property
    def __notes__(self):
        _read("__notes__")
        return [Note()]

    def __str__(self):
        _read("__str__")
        return "no rate today"


def _rate() -> float:
    raise RateError()


def tax(x: "_rate()") -> float:
    return x * 0.2


def net(x: float) -> float:
    return x * 0.8


def _write_counts(path):
    with open(path, "w") as file:
        json.dump(SEEN, file)


signal.signal(signal.SIGUSR1, _on_signal)
if "KX_COUNTS" in os.environ:
    atexit.register(_write_counts, os.environ["KX_COUNTS"])
