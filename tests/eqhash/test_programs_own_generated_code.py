"""A program compiles the generated functions it made, from the text it made
them from: the line cache's entry under a generated function's name, which
every program of the process files again when it makes a function of that
name, is never read back.

Two models each have a dataclass `Pair`, one with the fields a, b, c and one
with a, b. A program of the one makes `_kx_eq__Pair` (and `_kx_hash__Pair`)
while a program of the other makes its own: each listing compares (or folds)
exactly its own class's fields, and neither is refused.
"""

import gc
import importlib.util
import re
import subprocess
import sys
import traceback
import weakref
from pathlib import Path

import pytest
from robustness.cli_run import ENV

from kestrix.interpreter import generated_eq as geq
from kestrix.program import Program

from . import models as m
from . import models_pair_three as three
from . import models_pair_two as two
from .test_chains import NODE, Recorder

REGISTER = Program._register_generated.__code__
MODELS = {"three fields": three, "two fields": two}
# An entry of each model and the generated function it calls.
ENTRIES = {"equality": ("same", "_kx_eq__Pair$o_Pair$o_Pair"), "hashing": ("digest", "_kx_hash__Pair$o_Pair")}


def fields_read(prog, name):
    """The fields that the listing of `name` reads, in the order it reads them first."""
    listing = prog.format_function_instructions(name)
    return list(dict.fromkeys(re.findall(r"LOAD_FIELD => temp\[\d+\] = temp\[\d+\]\.(\w+)", listing)))


def at_registration(k, action):
    """A profile hook that runs `action` at the k-th call of the program's
    registration of a generated function (after the function was made, before
    the program reads it), in this thread; and the list of the base names
    registered."""
    calls = []

    def hook(frame, event, arg):
        if event == "call" and frame.f_code is REGISTER:
            calls.append(frame.f_locals["base_name"])
            if len(calls) == k:
                action(frame.f_locals["func"])

    return hook, calls


def profiled(hook, run):
    sys.setprofile(hook)
    try:
        return run()
    finally:
        sys.setprofile(None)


@pytest.mark.parametrize("kind", list(ENTRIES))
@pytest.mark.parametrize("outer, inner", [("three fields", "two fields"), ("two fields", "three fields")])
def test_another_programs_namesake_made_before_the_program_reads_its_own(outer, inner, kind):
    entry, generated = ENTRIES[kind]
    outer_model, inner_model = MODELS[outer], MODELS[inner]
    # How many generated functions the outer request registers.
    hook, calls = at_registration(0, None)
    profiled(hook, lambda: Program().compile(getattr(outer_model, entry)))
    assert calls
    for k in range(1, len(calls) + 1):
        inner_programs = []

        def make_the_namesake(_func):
            prog = Program()
            prog.compile(getattr(inner_model, entry))
            inner_programs.append(prog)

        hook, _ = at_registration(k, make_the_namesake)
        prog = Program()
        profiled(hook, lambda: prog.compile(getattr(outer_model, entry)))
        (inner_prog,) = inner_programs
        assert fields_read(prog, generated) == outer_model.FIELDS, k
        assert fields_read(inner_prog, generated) == inner_model.FIELDS, k


@pytest.mark.parametrize("entry", ["same_then_refused", "digest_then_refused"])
def test_a_refused_request_keeps_no_text_of_its_generated_functions(entry):
    made = []
    hook, _ = at_registration(1, lambda func: made.append(weakref.ref(func)))
    prog = Program()
    with pytest.raises(ValueError, match="Only single comparison supported"):
        profiled(hook, lambda: prog.compile(getattr(three, entry)))
    gc.collect()
    assert len(made) == 1 and made[0]() is None
    # The program makes and reads the function afresh.
    prog.compile(three.same, three.digest)
    assert fields_read(prog, "_kx_eq__Pair$o_Pair$o_Pair") == ["a", "b", "c"]
    assert fields_read(prog, "_kx_hash__Pair$o_Pair") == ["a", "b", "c"]


def test_a_chain_that_fails_forgets_the_texts_of_the_functions_it_did_not_register():
    # Outside a request: nothing but the chain's own roll-back drops them.
    r = Recorder(m.Tagged, fail_on="_kx_eq_list__Point")
    made = {}
    register = r.register

    def watching(func, base_name):
        module = r.prog._dataclass_registry._generated_eq_module
        for name, value in vars(module).items():
            if name.startswith("_kx_eq_") and callable(value) and value.__module__ == module.__name__ \
                    and name not in made:
                made[name] = weakref.ref(value)
        register(func, base_name)

    r.register = watching
    with pytest.raises(ValueError, match="boom") as failed:
        geq._ensure_functions("Tagged", r.ctx(), NODE, want_list=None)
    # The frames of the failure and of its cause (this test's `watching`
    # among them) hold functions of the chain in their locals.
    assert failed.value.__cause__ is r.raised[0]
    for error in (failed.value, failed.value.__cause__):
        traceback.clear_frames(error.__traceback__)
    r.raised.clear()
    gc.collect()
    assert sorted(made) == ["_kx_eq__Point", "_kx_eq__Tagged", "_kx_eq_list2__int", "_kx_eq_list__Point"]
    assert {name for name, ref in made.items() if ref() is not None} == {"_kx_eq__Tagged"}


def test_the_texts_go_with_their_program(tmp_path):
    # A model loaded from its file and kept nowhere else, whose class holds
    # the program: the program reaches its class through the generated
    # functions' namespace, and the collector frees the whole loop.
    path = tmp_path / "kx_pair_loop.py"
    path.write_text(Path(three.__file__).read_text())
    spec = importlib.util.spec_from_file_location("kx_pair_loop", path)
    model = importlib.util.module_from_spec(spec)
    # In the module table while it runs, as an import has it: its dataclass
    # reads its annotations from there.
    sys.modules[spec.name] = model
    try:
        spec.loader.exec_module(model)
    finally:
        del sys.modules[spec.name]
    prog = Program()
    model.Pair.program = prog
    prog.compile(model.same, model.digest)
    made = [weakref.ref(prog._function_registry.get_function_object(name))
            for name in ("_kx_eq__Pair$o_Pair$o_Pair", "_kx_hash__Pair$o_Pair")]
    kept = [weakref.ref(prog), weakref.ref(model.Pair)]
    del prog, model
    gc.collect()
    assert [ref() for ref in made + kept] == [None] * 4


THREADS = """
import re, sys, threading
sys.path.insert(0, sys.argv[1])
import models_pair_three, models_pair_two
from kestrix.program import Program

ROUNDS = int(sys.argv[2])
NAMES = {"_kx_eq__Pair$o_Pair$o_Pair", "_kx_hash__Pair$o_Pair"}
sys.setswitchinterval(1e-6)
barrier = threading.Barrier(2)
faults = []

def fields_read(prog, name):
    listing = prog.format_function_instructions(name)
    return list(dict.fromkeys(re.findall(r"LOAD_FIELD => temp\\[\\d+\\] = temp\\[\\d+\\]\\.(\\w+)", listing)))

def rounds(model):
    barrier.wait()
    for _ in range(ROUNDS):
        prog = Program()
        try:
            prog.compile(model.same, model.digest)
        except ValueError as refusal:
            faults.append(("refused", str(refusal).splitlines()[0]))
            continue
        for name in NAMES:
            if fields_read(prog, name) != model.FIELDS:
                faults.append((name, fields_read(prog, name)))

threads = [threading.Thread(target=rounds, args=(model,)) for model in (models_pair_three, models_pair_two)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(len(faults), faults[:5])
"""


def test_two_threads_make_namesake_generated_functions_in_fresh_programs():
    try:
        done = subprocess.run([sys.executable, "-c", THREADS, str(Path(__file__).parent), "150"],
                              capture_output=True, text=True, env=ENV, timeout=300)
    except subprocess.TimeoutExpired:
        pytest.fail("the threads were still compiling after 300 s")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "0 []\n"
