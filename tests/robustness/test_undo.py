"""A refused request is undone: the model is not read again, and nothing of
the request stays behind, whatever happened to the model since the program
was built."""

import gc
import importlib
import linecache
import sys
import tracemalloc
import types

import pytest

from kestrix.interpreter.function_registry import FunctionRegistry
from kestrix.program import Program

from . import models as m
from .test_program_state import state

SHOP = """\
RATE = 0.5


def helper(k: int) -> int:
    return k + 1


def price(k: int) -> float:
    return helper(k) * RATE


def bad(k: int) -> int:
    return k + nowhere
"""


@pytest.fixture
def shop(tmp_path, monkeypatch):
    (tmp_path / "undo_shop.py").write_text(SHOP)
    monkeypatch.syspath_prepend(str(tmp_path))
    module = importlib.import_module("undo_shop")
    yield module
    sys.modules.pop("undo_shop", None)


def _refuse(prog, func):
    with pytest.raises(ValueError):
        prog.compile(func)


def _other_helper(k: int) -> int:
    return k * 100


def _reload_edited(shop):
    with open(shop.__file__, "w") as file:
        file.write(SHOP.replace("k + 1", "k - 12345").replace("0.5", "0.25"))
    importlib.reload(shop)


@pytest.mark.parametrize("change", [
    lambda shop: setattr(shop, "RATE", 0.75),
    lambda shop: setattr(shop, "helper", _other_helper),
    lambda shop: delattr(shop, "helper"),
    lambda shop: _reload_edited(shop),
], ids=["constant changed", "callee rebound", "callee deleted", "module reloaded"])
def test_a_refusal_after_the_model_changed_leaves_what_was_compiled(shop, change):
    prog = Program()
    prog.compile(shop.price)
    before = state(prog)
    assert "0.5" in prog.format_function_instructions("price$Int")
    change(shop)
    _refuse(prog, m.bad_float)
    assert state(prog) == before
    # The program goes on: its entry compiles again as it is, and new work compiles.
    assert prog.compile(m.other_good) == ["other_good$Float"]
    assert prog.compiled_functions() == ["price$Int", "helper$Int", "other_good$Float"]


def test_a_function_redefined_by_a_later_cell_does_not_change_earlier_callers():
    def cell(source, name):
        filename = f"<undo-cell-{name}>"
        linecache.cache[filename] = (len(source), None, source.splitlines(True), filename)
        exec(compile(source, filename, "exec"), namespace)

    namespace = {"__name__": "undo_notebook"}
    module = types.ModuleType("undo_notebook")
    module.__dict__.update(namespace)
    namespace = module.__dict__
    sys.modules["undo_notebook"] = module
    try:
        cell("def g(x: int) -> int:\n    return x + 1\n", "1")
        cell("def f(x: int) -> int:\n    return g(x) * 2\n", "2")
        prog = Program()
        prog.compile(namespace["f"])
        before = state(prog)
        cell("def g(x: int) -> int:\n    return x - 99\n", "3")
        _refuse(prog, m.bad_string)
        assert state(prog) == before
        assert "ADD" in prog.format_function_instructions("g$Int")
    finally:
        sys.modules.pop("undo_notebook", None)


class Interrupting:
    """An annotation whose evaluation is interrupted, as Ctrl-C would."""

    def __class_getitem__(cls, item):
        raise KeyboardInterrupt


def interrupted(x: "Interrupting[int]") -> int:
    return x


def test_an_interrupt_inside_a_request_leaves_the_program_and_propagates_unchanged():
    prog = Program()
    prog.compile(m.good)
    prog.add_function(m.other_good)
    before = state(prog), prog._work.queued()
    with pytest.raises(KeyboardInterrupt) as caught:
        prog.compile(m.uses_painted, interrupted)
    assert type(caught.value) is KeyboardInterrupt and not getattr(caught.value, "__notes__", None)
    assert (state(prog), prog._work.queued()) == before
    assert prog.compile(m.uses_shade) == ["uses_shade$Shade"]
    assert prog.compiled_functions() == ["good$Cell$Int", "other_good$Float", "uses_shade$Shade"]


def test_requests_that_change_nothing_hold_nothing():
    prog = Program()
    prog.compile(m.good, m.other_good)
    for _ in range(50):  # settle the host's own caches
        prog.compile(m.good)
    gc.collect()

    def traced_after(count):
        for _ in range(count):
            prog.compile(m.good)
        gc.collect()
        return tracemalloc.get_traced_memory()[0]

    tracemalloc.start()
    try:
        # What the allocator keeps for itself levels off within the first
        # requests, at a size that depends on the allocator; a request that
        # held anything would hold it every time, so growth is measured
        # between two later counts.
        traced_after(2000)
        first = traced_after(2000)
        second = traced_after(2000)
    finally:
        tracemalloc.stop()
    assert second - first < 16 * 1024


def test_a_kept_refusal_holds_only_the_program_it_was_made_in():
    prog = Program()
    prog.compile(m.good)
    kept = []
    for bad in (m.bad_float, m.bad_string, m.undefined_name):
        try:
            prog.compile(bad, m.other_good)
        except ValueError as exc:
            kept.append(exc)
    registries = set()
    for exc in kept:
        tb = exc.__traceback__
        while tb is not None:
            registries |= {id(v) for v in tb.tb_frame.f_locals.values() if isinstance(v, FunctionRegistry)}
            tb = tb.tb_next
    assert registries <= {id(prog._function_registry)}
