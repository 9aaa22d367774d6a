"""A fixed sample of code nobody here wrote, and generated models with
mutations: each compiles or is refused with a documented exception."""

import sys

import pytest

from . import corpus

STDLIB_SAMPLE = 3000
GENERATED_MODELS = 400


@pytest.fixture(scope="module")
def stdlib_items():
    items = []
    for name in corpus.CI_MODULES:
        module = corpus.import_module(name)
        if module is not None:
            items += corpus.objects_of(module)
    return corpus.sample(items, STDLIB_SAMPLE, seed=12)


@pytest.fixture(scope="module")
def generated_items(tmp_path_factory):
    directory = tmp_path_factory.mktemp("generated_models")
    items = corpus.load_generated_models(directory, range(GENERATED_MODELS), prefix="kx_robust_gen")
    yield items
    for name in [n for n in sys.modules if n.startswith("kx_robust_gen_")]:
        del sys.modules[name]


def test_standard_library_sample(stdlib_items):
    assert len(stdlib_items) >= 2000
    counts = corpus.run_all(stdlib_items)
    assert sum(counts.values()) == len(stdlib_items)


def test_generated_models_with_mutations(generated_items):
    assert len(generated_items) >= GENERATED_MODELS
    counts = corpus.run_all(generated_items)
    # Unmutated models are in the language: some of them compile.
    assert counts["compiled"] > 0 and counts["refused"] > 0


def test_valid_function_after_each_generated_refusal_compiles_as_in_a_fresh_program(generated_items):
    from kestrix.program import Program

    from . import models

    def listing(prog):
        prog.compile(models.good)
        return ([prog.format_function_instructions(n) for n in prog.compiled_functions()],
                list(prog._constant_registry.float_constants))

    expected = listing(Program())
    for _, func in generated_items[::3]:
        prog = Program()
        try:
            prog.compile(func)
        except (ValueError, TypeError):
            assert listing(prog) == expected
