"""The driver registers and compiles every callee once, and a refused request
leaves no trace in what is compiled after it."""

import pytest

from kestrix.program import Program

from . import models_program as m


def snapshot(program: Program, name: str):
    """What a compiled function and its program hand on: registered names, the
    function's instructions (with operand lists) and the three pools."""
    functions = program._function_registry
    pools = program._constant_registry
    return (
        [n for n, _ in functions.iter_in_order()],
        [dict(i) for b in functions.get_instructions(name)["blocks"] for i in b.instructions],
        list(pools.int_constants), list(pools.float_constants), list(pools.string_constants),
    )


def test_a_compile_after_a_refused_one_matches_a_fresh_program():
    program = Program()
    with pytest.raises(ValueError, match="undefined_name"):
        program.compile(m.refused)
    program.compile(m.good)
    fresh = Program()
    fresh.compile(m.good)
    assert snapshot(program, "good$Float") == snapshot(fresh, "good$Float")
    assert program.compiled_functions() == fresh.compiled_functions()


def test_earlier_successful_requests_are_kept_across_a_refused_one():
    program = Program()
    program.compile(m.helper)
    with pytest.raises(ValueError):
        program.compile(m.refused)
    program.compile(m.good)
    fresh = Program()
    fresh.compile(m.helper)
    fresh.compile(m.good)
    assert snapshot(program, "good$Float") == snapshot(fresh, "good$Float")
    assert program.compiled_functions()[0] == "helper$Float"


def test_the_refusal_keeps_its_documentation_note():
    with pytest.raises(ValueError) as info:
        Program().compile(m.refused)
    assert any(note.startswith("Morvel compilation failed.") for note in info.value.__notes__)


def test_methods_and_functions_reached_are_registered_and_compiled_once():
    program = Program()
    program.compile(m.good, m.good)
    assert program.compiled_functions() == ["good$Float", "Acc.add$Float", "helper$Float", "Acc.value"]
