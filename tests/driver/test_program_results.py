"""A program keeps compiled functions in the core's own form until they are
read: what a reader gets is what the function driver hands back for the same
function, one object per function from the first read on, through the
getters and through the registry's lists alike."""

from kestrix.interpreter.function_registry import TempTypeSequence
from kestrix.interpreter.instruction_generator import _generate_instructions
from kestrix.program import Program

from . import models_ok


def compiled_program():
    prog = Program()
    prog.compile(models_ok.scaled, models_ok.bump, models_ok.is_green, models_ok.pick)
    return prog


def driver_result(prog, name):
    """The pair the function driver returns for a registered function, compiled again."""
    registry = prog._function_registry
    return _generate_instructions(
        registry.get_ast(name), registry.get_signature(name), prog._dataclass_registry, name,
        prog._constant_registry, registry.get_source_code(name), registry.get_filename(name),
        registry.get_function_object(name), registry, lambda symbol: False, registry.get_param_names(name))


def listing(block_structure):
    return [(b.label, list(b.next_blocks), b.is_live, [dict(i) for i in b.instructions])
            for b in block_structure["blocks"]]


def test_read_results_are_what_the_driver_returns():
    prog = compiled_program()
    registry = prog._function_registry
    for name in prog.compiled_functions():
        blocks, temp_types = driver_result(prog, name)
        stored = registry.get_instructions(name)
        assert listing(stored) == listing(blocks)
        assert stored["guarantees_return"] == blocks["guarantees_return"]
        assert registry.get_guarantees_return(name) == blocks["guarantees_return"]
        stored_types = registry.get_temp_types(name)
        assert type(stored_types) is TempTypeSequence
        assert list(stored_types) == [temp_types[t] for t in range(len(temp_types))]


def test_each_result_is_made_once_and_kept():
    prog = compiled_program()
    registry = prog._function_registry
    names = prog.compiled_functions()
    first = {n: (registry.get_instructions(n), registry.get_temp_types(n)) for n in names}
    for n in names:
        index = registry.get_function_index(n)
        assert registry.get_instructions(n) is first[n][0]
        assert registry.get_temp_types(n) is first[n][1]
        assert registry._function_instructions[index] is first[n][0]
        assert registry._function_temp_types[index] is first[n][1]


def test_the_registry_lists_show_every_compiled_function():
    prog = compiled_program()
    registry = prog._function_registry
    instructions = registry._function_instructions
    temp_types = registry._function_temp_types
    assert registry._function_instructions is instructions
    for n in prog.compiled_functions():
        index = registry.get_function_index(n)
        assert instructions[index] is registry.get_instructions(n)
        assert type(temp_types[index]) is TempTypeSequence


def test_a_result_stored_by_the_host_replaces_the_kept_one():
    prog = compiled_program()
    registry = prog._function_registry
    name = prog.compiled_functions()[0]
    blocks, temp_types = driver_result(prog, name)
    registry.set_instructions(name, blocks, temp_types)
    assert registry.get_instructions(name) is blocks
    assert list(registry.get_temp_types(name)) == [temp_types[t] for t in range(len(temp_types))]
