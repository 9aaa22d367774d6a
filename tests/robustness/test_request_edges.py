"""The edges of a request are as whole as its body.

An interrupt may arrive at any line of the front end's own Python code that a
request runs: the program is then that of the request or that of no request,
the cyclic collector is as the caller had it, and the program goes on; an
interrupt that arrives as a request ends reaches the caller. A request from a
second thread waits for the running one, and so does a read; the first request
of a process imports nothing. A request that the model's own code makes while a
request runs is nested in it: refused, it is undone alone.
"""

import gc
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import kestrix
from kestrix.interpreter.instruction_generator import RequestSavepoint
from kestrix.program import Program
from tests.eqhash import models as eq

from . import models as m
from . import models_nested as mn
from .counted_points import count_points, run_at
from .handler_classes import Handler, refusal_of
from .test_undo_oracle import state

PACKAGE_DIR = os.path.dirname(kestrix.__file__) + os.sep
PROGRAM_PY = sys.modules[Program.__module__].__file__


class _Interrupt:
    """Raises KeyboardInterrupt at the k-th line that the package's own Python
    code runs, as Ctrl-C would there, once."""

    def __init__(self, k):
        self.k = k
        self.lines = 0
        self.raised = False

    def _global(self, frame, event, arg):
        if self.raised or not frame.f_code.co_filename.startswith(PACKAGE_DIR):
            return None
        return self._local

    def _local(self, frame, event, arg):
        if event == "line" and not self.raised:
            self.lines += 1
            if self.lines == self.k:
                self.raised = True
                raise KeyboardInterrupt
        return self._local

    def __enter__(self):
        sys.settrace(self._global)
        return self

    def __exit__(self, *exc):
        sys.settrace(None)
        return False


def _start():
    prog = Program()
    prog.compile(m.good)
    return prog


REQUESTS = {
    "compile that succeeds": (lambda prog: prog.compile(eq.eq_nodes, m.uses_shade), None),
    "compile refused": (lambda prog: prog.compile(m.uses_painted, m.bad_with_class), ValueError),
    "add_function": (lambda prog: prog.add_function(m.uses_painted), None),
}


def _given(request, refused_with):
    prog = _start()
    if refused_with is None:
        request(prog)
    else:
        with pytest.raises(refused_with):
            request(prog)
    return prog


@pytest.fixture(params=[True, False], ids=["collector on", "collector off"])
def collector(request):
    was = gc.isenabled()
    (gc.enable if request.param else gc.disable)()
    yield request.param
    (gc.enable if was else gc.disable)()


@pytest.mark.parametrize("name", list(REQUESTS))
def test_an_interrupt_at_any_line_of_a_request_leaves_the_program_whole(name, collector):
    request, refused_with = REQUESTS[name]
    given = state(_given(request, refused_with))
    not_given = state(_start())
    # What the program should be after the request is made again in full and a later one follows.
    later = _given(request, refused_with)
    later.compile(m.other_good)
    after_later = state(later)

    outcomes = set()
    # Python may hold objects of its own frozen from its start (3.12 does).
    frozen = gc.get_freeze_count()
    k = 0
    while True:
        k += 1
        prog = _start()
        with _Interrupt(k) as interrupt:
            try:
                request(prog)
                outcome = "done"
            except KeyboardInterrupt:
                outcome = "interrupted"
            except ValueError:
                outcome = "refused"
        if not interrupt.raised:
            break
        outcomes.add(outcome)
        assert gc.isenabled() is collector and gc.get_freeze_count() == frozen, k
        now = state(prog)
        assert now in (given, not_given), k
        for _ in range(2):  # a refused function stays refused
            with pytest.raises(ValueError):
                prog.compile(m.bad_float)
        if refused_with is None:
            request(prog)
        else:
            with pytest.raises(refused_with):
                request(prog)
        prog.compile(m.other_good)
        assert state(prog) == after_later, k
    assert k > 20 and "interrupted" in outcomes


def test_a_savepoint_dropped_while_open_undoes_its_request():
    prog = _start()
    before = state(prog)
    savepoint = RequestSavepoint(prog._function_registry, prog._dataclass_registry,
                                 prog._constant_registry, prog._work)
    prog._add_entry(m.other_good, None)
    assert prog._function_registry.resolve_name("other_good$Float") == "other_good$Float"
    del savepoint
    assert state(prog) == before


class Slow:
    """An annotation whose evaluation lets a second thread try a request while
    this one runs."""

    started = threading.Event()
    go_on = threading.Event()

    def __class_getitem__(cls, item):
        cls.started.set()
        cls.go_on.wait(60)
        return item


def slow_entry(x: "Slow[int]") -> int:
    return x + 1


@pytest.fixture
def slow():
    Slow.started.clear()
    Slow.go_on.clear()
    yield Slow
    Slow.go_on.set()


def _in_thread(action):
    result = {}

    def run():
        try:
            result["value"] = action()
        except BaseException as exc:  # noqa: BLE001 - the test reads what the thread met
            result["error"] = exc

    thread = threading.Thread(target=run)
    thread.start()
    return thread, result


def test_a_request_of_a_second_thread_waits_for_the_running_one(slow):
    prog = _start()
    first, first_result = _in_thread(lambda: prog.compile(slow_entry))
    assert slow.started.wait(60)
    second, second_result = _in_thread(lambda: prog.compile(m.bad_float))
    assert _thread_reaches(second, _at_the_gate)
    time.sleep(0.05)
    assert _waits_at_the_gate(second)  # waiting for the lock, not running inside the first request
    slow.go_on.set()
    first.join(60)
    second.join(60)
    assert first_result == {"value": ["slow_entry$Int"]}
    assert isinstance(second_result.get("error"), ValueError)
    with pytest.raises(ValueError):
        prog.compile(m.bad_float)
    reference = _start()
    reference.compile(slow_entry)
    assert state(prog) == state(reference)


def _thread_reaches(thread, place):
    """Whether the innermost Python frame of `thread` is one for which
    `place(frame)` holds within a minute."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        frame = sys._current_frames().get(thread.ident)
        if frame is not None and place(frame):
            return True
        time.sleep(0.001)
    return False


def _main_thread_reaches(place):
    return _thread_reaches(threading.main_thread(), place)


def _at_the_gate(frame):
    """Whether `frame` is the call into a program's gate, where a request or a
    read waits for the program."""
    return frame.f_code.co_filename == PROGRAM_PY and frame.f_code.co_name in ("_request", "read")


def _waits_at_the_gate(thread):
    """Whether `thread` is still alive, and still at the call into the gate."""
    frame = sys._current_frames().get(thread.ident)
    return thread.is_alive() and frame is not None and _at_the_gate(frame)


def _interrupted(interrupt, call):
    """Runs `call`, which an interrupt made by `interrupt`, run in a thread of
    its own as the call begins, must end with KeyboardInterrupt."""
    interrupter = threading.Thread(target=interrupt)
    try:
        with pytest.raises(KeyboardInterrupt):
            interrupter.start()
            call()
    finally:
        try:  # an interrupt that found no wait to end lands here, not in a later test
            interrupter.join()
            time.sleep(0.1)
        except KeyboardInterrupt:
            pass


def test_an_interrupt_while_waiting_for_another_threads_request_begins_nothing(slow, sigint_raises):
    import _thread

    prog = _start()
    first, first_result = _in_thread(lambda: prog.compile(slow_entry))
    assert slow.started.wait(60)
    in_the_request = []

    def interrupt():
        # Once the main thread is at the request's gate, where it waits for the first.
        in_the_request.append(_main_thread_reaches(_at_the_gate))
        _thread.interrupt_main()

    try:
        _interrupted(interrupt, call=lambda: prog.compile(m.other_good))
    finally:
        slow.go_on.set()
        first.join(60)
    assert in_the_request == [True]
    assert first_result == {"value": ["slow_entry$Int"]}
    reference = _start()
    reference.compile(slow_entry)
    assert state(prog) == state(reference)


def test_two_threads_of_requests_keep_no_refused_function():
    goods = [m.other_good, m.uses_shade, m.uses_painted, eq.eq_points, eq.eq_nodes,
             eq.eq_money, eq.eq_tagged]
    bads = [m.bad_float, m.bad_string, m.undefined_name, m.bad_with_class]
    prog = _start()
    barrier = threading.Barrier(2)
    results = {}

    def requests(goods_here):
        barrier.wait()
        for round_ in range(5):
            for good in goods_here:
                results.setdefault(good, prog.compile(good))
                bad = bads[(round_ + len(results)) % len(bads)]
                try:
                    prog.compile(bad)
                except ValueError:
                    continue
                results[("accepted", bad)] = True

    threads = [threading.Thread(target=requests, args=(goods[i::2],)) for i in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert not [key for key in results if isinstance(key, tuple)]
    assert set(results) == set(goods)
    for bad in bads:
        with pytest.raises(ValueError):
            prog.compile(bad)
    # The requests that succeeded, in the order they ran: their entries' registered order.
    index = prog._function_registry.get_function_index
    reference = _start()
    for good in sorted(goods, key=lambda good: index(results[good][0])):
        reference.compile(good)
    assert state(prog) == state(reference)


FIRST_REQUEST = """
import sys

import kestrix.program
from kestrix.program import Program
import tests.robustness.models_first_request as plain
import tests.arrays.arrays_models_dist as arrays

class Interrupting:
    "Raises KeyboardInterrupt at the k-th first import of a module; counts them."
    def __init__(self, k):
        self.k, self.seen = k, []
    def find_spec(self, name, path=None, target=None):
        if name not in sys.modules:
            self.seen.append(name)
            if len(self.seen) == self.k:
                raise KeyboardInterrupt
        return None

def requests(prog):
    prog.compile(plain.same_cell, plain.level_of)
    prog.compile(arrays.poisson_demand, arrays.pair)
    prog.compile(plain.shifted)
    name = prog.compiled_functions()[-1]
    return (prog.compiled_functions(), [prog.format_function_instructions(n) for n in prog.compiled_functions()],
            prog.format_function_metadata(name), prog._data_model.calls, prog._compiled_module is not None)

finder = Interrupting(int(sys.argv[1]))
sys.meta_path.insert(0, finder)
prog = Program()
try:
    requests(prog)
    interrupted = False
except KeyboardInterrupt:
    interrupted = True
sys.meta_path.remove(finder)
assert requests(prog) == requests(Program())
print("imports:", finder.seen, "interrupted:", interrupted)
"""


def test_the_first_request_of_a_process_imports_nothing():
    # Each module a first request imported would be a place where an interrupt
    # could leave it half loaded (numpy's extension modules then refuse every
    # later load); there are none, so an interrupt at the first import finds
    # none to interrupt, and the requests run whole.
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    done = subprocess.run([sys.executable, "-c", FIRST_REQUEST, "1"], cwd=root, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "imports: [] interrupted: False"


# -- requests the model's own code makes while a request runs -------------------------------


@pytest.fixture
def nested():
    """The program the nested models make their requests of, and a way to
    build the program they should leave: the same requests, with the nested
    ones sent to a program of their own."""
    prog = _start()
    mn.PROGRAM = prog

    def reference(*requests):
        mn.PROGRAM = Program()
        try:
            ref = _start()
            for kind, funcs in requests:
                (ref.compile if kind == "compile" else ref.add_function)(*funcs)
            return state(ref)
        finally:
            mn.PROGRAM = prog

    yield prog, reference
    mn.PROGRAM = None


@pytest.mark.parametrize("entry", [mn.entry, mn.entry_dropping, mn.entry_dropping_catching],
                         ids=["annotation catches", "finalizer, refusal ignored", "finalizer catches"])
def test_a_refused_request_inside_a_request_is_undone_whatever_the_model_does_with_it(nested, monkeypatch, entry):
    prog, reference = nested
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", lambda seen: unraisable.append(seen.exc_type))
    assert prog.compile(entry) == [f"{entry.__name__}$Int"]
    assert set(unraisable) <= {ValueError}
    assert state(prog) == reference(("compile", [entry]))
    for _ in range(2):
        with pytest.raises(ValueError, match="bad"):
            prog.compile(mn.bad)
    assert "bad$Int" not in prog._function_registry._in_order()


def test_a_request_inside_a_request_is_kept_or_undone_with_it(nested):
    prog, reference = nested
    with pytest.raises(ValueError):
        prog.compile(mn.refused_after_helper)
    assert state(prog) == reference()
    assert prog.compile(mn.entry_with_helper) == ["entry_with_helper$Int"]
    assert "helper$Int" in prog.compiled_functions()
    assert state(prog) == reference(("compile", [mn.helper]), ("compile", [mn.entry_with_helper]))
    # Classes registered by a nested request stay with the running one when a
    # later nested request is refused.
    prog.compile(mn.entry_with_class)
    assert state(prog) == reference(("compile", [mn.helper]), ("compile", [mn.entry_with_helper]),
                                    ("compile", [mn.packs]), ("compile", [mn.entry_with_class]))


@pytest.mark.parametrize("entry, refused", [(mn.entry, False), (mn.refused_after_helper, True)])
def test_nested_requests_leave_the_functions_queued_before_them(nested, entry, refused):
    # The nested request compiles what is queued; undoing it, or the running
    # request, puts the queue back as it was.
    prog, reference = nested
    prog.add_function(mn.queued)
    if refused:
        with pytest.raises(ValueError):
            prog.compile(entry)
    else:
        prog.compile(entry)
    prog.compile(mn.plain)
    expected = [("add_function", [mn.queued])] + ([] if refused else [("compile", [entry])])
    assert state(prog) == reference(*expected, ("compile", [mn.plain]))
    assert "queued$Int" in prog.compiled_functions()


def test_a_read_from_the_model_inside_a_request_does_not_wait(nested):
    prog, _ = nested
    thread, result = _in_thread(lambda: prog.compile(mn.entry_reading))
    thread.join(60)
    assert not thread.is_alive() and result == {"value": ["entry_reading$Int"]}


# -- interrupts reach the caller ----------------------------------------------------------


@pytest.mark.parametrize("entry", [mn.calls_interrupting, mn.makes_level], ids=["callable object", "enum class"])
def test_an_interrupt_in_an_attribute_probe_of_the_resolver_reaches_the_caller(entry):
    prog = _start()
    before = state(prog)
    with pytest.raises(KeyboardInterrupt):
        prog.compile(entry)
    assert state(prog) == before


def test_every_interrupt_that_fires_as_refused_requests_end_reaches_the_caller():
    # SIGALRM at each line of a refused request, its end included: the lines
    # that run while the refusal is placed, where the interrupt takes it as
    # its context.
    def refused():
        return refusal_of(Program().compile, m.unresolved)

    for _ in range(2):
        refused()  # what a process's first requests build is built
    handler = Handler(KeyboardInterrupt)
    previous = signal.signal(signal.SIGALRM, handler)
    # No collection runs a finalizer of the test run's own objects, where the
    # host would swallow an interrupt whatever the front end does.
    collector = gc.isenabled()
    gc.disable()
    try:
        struck = []
        for point in range(1, count_points(refused, lines=True) + 1):
            handler.raised = None
            hook, _, error = run_at(refused, point, lines=True)
            assert hook.fired and error is not None and error is handler.raised, (point, error)
            struck.append(error)
    finally:
        signal.signal(signal.SIGALRM, previous)
        if collector:
            gc.enable()
    assert any(type(error.__context__) is ValueError for error in struck)


# -- reads wait for another thread's request ----------------------------------------------

READS = {
    "compiled_functions": lambda prog: prog.compiled_functions(),
    "compiled_count": lambda prog: prog.compiled_count(),
    "compiled_since": lambda prog: prog.compiled_since(0),
    "listing": lambda prog: prog.format_function_instructions(prog.compiled_functions()[-1]),
    "metadata": lambda prog: prog.format_function_metadata(prog.compiled_functions()[-1]),
    "data model": lambda prog: prog._data_model.calls,
    "compiled module": lambda prog: list(prog._compiled_module.int_constants),
}


@pytest.mark.parametrize("read", list(READS))
def test_a_read_of_a_second_thread_waits_for_the_running_request(slow, read):
    prog = _start()
    READS[read](prog)  # made once before, so the read finds something to reuse
    first, _ = _in_thread(lambda: prog.compile(slow_entry))
    assert slow.started.wait(60)
    reader, seen = _in_thread(lambda: READS[read](prog))
    assert _thread_reaches(reader, _at_the_gate)
    time.sleep(0.05)
    assert _waits_at_the_gate(reader)
    slow.go_on.set()
    first.join(60)
    reader.join(60)
    reference = _start()
    reference.compile(slow_entry)
    assert seen == {"value": READS[read](reference)}


class Joined:
    """An annotation whose evaluation starts a thread that reads or requests
    the program of the running request, then waits for that thread."""

    work = None
    done = threading.Event()
    result = {}

    def __class_getitem__(cls, item):
        def run():
            try:
                cls.result["value"] = cls.work()
            finally:
                cls.done.set()

        thread = threading.Thread(target=run)
        thread.start()
        # In short steps: a signal that lands before a join that waits
        # without a time limit begins is handled only as that join ends.
        while thread.is_alive():
            thread.join(0.01)
        return item


def joins_its_thread(x: "Joined[int]") -> int:
    return x


IN_THE_JOINED_THREAD = {
    "read": lambda prog: prog.compiled_count(),
    "request": lambda prog: prog.compile(m.other_good),
}


@pytest.mark.parametrize("work", list(IN_THE_JOINED_THREAD))
def test_a_thread_that_the_models_code_waits_for_waits_for_the_request_until_an_interrupt(work, sigint_raises):
    import signal

    prog = _start()
    Joined.work = lambda: IN_THE_JOINED_THREAD[work](prog)
    Joined.done.clear()
    Joined.result.clear()
    waiting = []

    def interrupt():
        # Once the model's code joins the thread.
        joining = _main_thread_reaches(lambda frame: frame.f_code.co_name in ("join", "_wait_for_tstate_lock"))
        waiting.append((joining, not Joined.done.is_set()))
        # SIGINT itself, to the main thread: only a signal ends its wait in Thread.join.
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    _interrupted(interrupt, call=lambda: prog.compile(joins_its_thread))
    assert waiting == [(True, True)]  # the thread and the request still waited for each other
    # The thread's own end, not its join: the host may take a thread whose
    # join was interrupted for one that has ended.
    assert Joined.done.wait(60)
    assert "value" in Joined.result
    reference = _start()  # the interrupted request undone; the thread's own request kept
    if work == "request":
        reference.compile(m.other_good)
    assert state(prog) == state(reference)


def test_a_reader_thread_sees_the_program_of_the_requests_that_ended():
    requests = [m.uses_painted, m.bad_with_class, eq.eq_points, m.bad_float, m.uses_shade, eq.eq_money,
                m.undefined_name, eq.eq_tagged, m.other_good, m.bad_string]
    # What each read may give: the program after any number of the requests.
    reference = _start()
    allowed = {read: [] for read in READS}

    def record():
        for read, take in READS.items():
            allowed[read].append(take(reference))

    record()
    for func in requests:
        try:
            reference.compile(func)
        except ValueError:
            continue
        record()

    for _ in range(20):
        prog = _start()
        stop = threading.Event()
        seen = {read: [] for read in READS}

        def reads():
            # A round of reads at least, however late the thread gets to run.
            while True:
                ended = stop.is_set()
                for read, take in READS.items():
                    seen[read].append(take(prog))
                if ended:
                    break

        reader, result = _in_thread(reads)
        for func in requests:
            try:
                prog.compile(func)
            except ValueError:
                pass
            time.sleep(0.001)
        stop.set()
        reader.join(60)
        assert "error" not in result, result.get("error")
        for read in READS:
            assert seen[read] and all(value in allowed[read] for value in seen[read]), read

