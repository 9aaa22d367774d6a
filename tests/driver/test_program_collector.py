"""The driver's use of the host's memory management: the cyclic collector is
held off while a request runs and left as it was found, generations and counts
included, and a dropped program is freed at once."""

import gc
import weakref

import pytest

import kestrix.program as program_module
from kestrix.program import Program
from . import models_bad, models_ok


@pytest.fixture
def collector_state():
    was = gc.isenabled()
    yield
    if was:
        gc.enable()
    else:
        gc.disable()


def compile_ok(prog):
    prog.compile(models_ok.scaled, models_ok.is_green)


def compile_bad(prog):
    with pytest.raises(ValueError):
        prog.compile(models_bad.wrong_return)


def add_ok(prog):
    prog.add_function(models_ok.bump)


@pytest.mark.parametrize("request_", [compile_ok, compile_bad, add_ok], ids=lambda f: f.__name__)
@pytest.mark.parametrize("enabled", [True, False])
def test_collector_state_is_restored_on_every_way_out(collector_state, request_, enabled):
    (gc.enable if enabled else gc.disable)()
    request_(Program())
    assert gc.isenabled() is enabled


def test_collector_is_off_while_bodies_compile(collector_state, monkeypatch):
    seen = []
    real = program_module._generate_instructions

    def watching(*args):
        seen.append(gc.isenabled())
        return real(*args)

    monkeypatch.setattr(program_module, "_generate_instructions", watching)
    gc.enable()
    compile_ok(Program())
    assert seen == [False, False] and gc.isenabled()


def test_a_dropped_program_is_freed_without_the_cyclic_collector(collector_state):
    gc.disable()
    prog = Program()
    compile_ok(prog)
    ref = weakref.ref(prog)
    del prog
    assert ref() is None


def test_resolver_callbacks_of_a_freed_program_refuse_to_register():
    prog = Program()
    callback = prog._symbol_resolver._parse_signature_callback
    del prog
    with pytest.raises(ReferenceError, match="^the program this callback registers into no longer exists$"):
        callback(models_ok.scaled)


def test_nothing_is_left_frozen_and_frozen_objects_stay_frozen(collector_state):
    # Some host versions start with objects of their own frozen.
    gc.enable()
    at_start = gc.get_freeze_count()
    compile_ok(Program())
    assert gc.get_freeze_count() == at_start
    gc.freeze()
    try:
        frozen = gc.get_freeze_count()
        compile_ok(Program())
        assert gc.get_freeze_count() == frozen
    finally:
        gc.unfreeze()


@pytest.fixture
def no_automatic_collection(collector_state):
    """The collector on, with thresholds no test allocation reaches: whatever
    moves between generations is moved by the request."""
    thresholds = gc.get_threshold()
    gc.enable()
    gc.collect()
    gc.set_threshold(10**9, 10**9, 10**9)
    yield
    gc.set_threshold(*thresholds)


@pytest.mark.parametrize("request_", [compile_ok, compile_bad, add_ok], ids=lambda f: f.__name__)
def test_a_request_moves_no_object_between_generations_and_keeps_the_counts(no_automatic_collection, request_):
    prog = Program()
    compile_ok(prog)
    gc.collect()
    mine = [[]]
    mine.append(mine)  # a young object of the caller's, reachable
    count_before = gc.get_count()
    request_(prog)
    count_after = gc.get_count()
    assert any(obj is mine for obj in gc.get_objects(0))
    # What the request allocated is counted toward the next young collection,
    # and nothing was counted back.
    assert count_after[0] >= count_before[0] and count_after[1:] == count_before[1:]


def test_a_loop_of_requests_collects_the_callers_garbage_as_without_requests(collector_state):
    gc.enable()
    prog = Program()
    compile_ok(prog)

    def loop(with_requests):
        gc.collect()
        collections = sum(stats["collections"] for stats in gc.get_stats())
        for _ in range(3000):
            for _ in range(5):
                cycle = [None]
                cycle[0] = cycle
            if with_requests:
                compile_ok(prog)  # changes nothing
        collections = sum(stats["collections"] for stats in gc.get_stats()) - collections
        return collections, gc.collect()

    collections, left = loop(True)
    _, left_without = loop(False)
    # 15,000 cycles were dropped: the young collections found them as the
    # requests went on (half the count that many new objects starts at least:
    # Python's threshold for one is its own), and a full collection finds
    # about what it finds when no request runs (the threshold's worth of young
    # objects).
    assert collections >= 15_000 // gc.get_threshold()[0] // 2
    assert left <= max(2 * left_without, 2000)
