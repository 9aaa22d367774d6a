"""A signal that ends the main thread's wait in the open of a named pipe
nobody writes, for scripts that run in a process of their own (the wait never
ends otherwise): its handler raises, or runs what the script gives it.

The signal is sent once the main thread is seen waiting in the open, as
/proc/<pid>/task/<tid>/syscall shows it: a counted point, not a moment."""

import platform
import signal
import threading
import time

# openat's number, as the syscall file shows a thread waiting in it.
OPENAT = {"x86_64": 257, "aarch64": 56}.get(platform.machine())


def raise_once_main_waits_in_open(error_class):
    """Sets SIGALRM's handler to raise an `error_class` ("the model's time
    limit"), sent to the main thread once it waits in an open; returns the
    list that gets each exception raised."""
    raised = []

    def on_alarm(signum, frame):
        raised.append(error_class("the model's time limit"))
        raise raised[-1]

    signal_once_main_waits_in_open(on_alarm)
    return raised


def signal_once_main_waits_in_open(handler):
    """Sets SIGALRM's handler to `handler`, and sends SIGALRM to the main
    thread once it waits in an open."""
    signal.signal(signal.SIGALRM, handler)
    syscall = f"/proc/self/task/{threading.get_native_id()}/syscall"

    def waits_in_open():
        with open(syscall) as f:
            return f.read().split()[0] == str(OPENAT)

    def interrupt():
        while not waits_in_open():
            time.sleep(0.001)  # paces the look at the main thread; nothing depends on when
        signal.pthread_kill(threading.main_thread().ident, signal.SIGALRM)

    threading.Thread(target=interrupt, daemon=True).start()
