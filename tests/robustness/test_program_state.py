"""A program stays true after a refused request."""

import pytest

from kestrix.program import Program

from . import models as m

REFUSED = [m.undefined_name, m.bad_float, m.bad_string, m.bad_with_class, m.string_parameter, m.unresolved,
           m.coroutine, m.keyword_only]


def outcome(prog, *funcs):
    try:
        return prog.compile(*funcs)
    except (ValueError, TypeError) as exc:
        return type(exc), str(exc)


def state(prog):
    """What a compiled program hands on: names, listings, pools, classes."""
    consts = prog._constant_registry
    return (prog.compiled_functions(),
            [prog.format_function_instructions(n) for n in prog.compiled_functions()],
            list(consts.int_constants), list(consts.float_constants), list(consts.string_constants),
            list(prog._dataclass_registry._class_name_to_index.items()))


def fresh_state(*requests):
    prog = Program()
    for funcs in requests:
        prog.compile(*funcs)
    return state(prog)


@pytest.mark.parametrize("bad", REFUSED, ids=lambda f: f.__name__)
def test_a_refused_function_is_refused_again(bad):
    prog = Program()
    first = outcome(prog, bad)
    assert isinstance(first, tuple) and first[1]
    assert outcome(prog, bad) == first
    assert prog.compiled_functions() == []
    assert prog._function_registry.list_registered_functions() == []


@pytest.mark.parametrize("bad", REFUSED, ids=lambda f: f.__name__)
def test_a_valid_function_after_a_refusal_compiles_as_in_a_fresh_program(bad):
    prog = Program()
    prog.compile(m.other_good)
    with pytest.raises((ValueError, TypeError)):
        prog.compile(bad, m.good)
    assert prog.compile(m.good) == ["good$Cell$Int"]
    assert state(prog) == fresh_state([m.other_good], [m.good])


def test_work_left_by_a_refused_request_does_not_leak_into_the_next():
    prog = Program()
    with pytest.raises(ValueError, match="^In function 'undefined_name"):
        prog.compile(m.undefined_name, m.bad_float)
    assert prog.compile(m.good) == ["good$Cell$Int"]
    assert prog.compiled_functions() == ["good$Cell$Int"]
    with pytest.raises(ValueError, match="^In function 'bad_float"):
        prog.compile(m.bad_float)


def test_functions_compiled_by_a_refused_request_are_undone_with_it():
    prog = Program()
    with pytest.raises(ValueError):
        prog.compile(m.good, m.bad_float)
    assert prog.compiled_functions() == []
    assert state(prog) == fresh_state()
    prog.compile(m.other_good)
    assert state(prog) == fresh_state([m.other_good])


def test_added_functions_survive_a_refusal_and_compile_with_the_next_request():
    prog = Program()
    assert prog.add_function(m.other_good) == ["other_good$Float"]
    with pytest.raises(ValueError):
        prog.compile(m.bad_string)
    assert prog.compile(m.good) == ["good$Cell$Int"]
    assert prog.compiled_functions() == ["other_good$Float", "good$Cell$Int"]


def test_type_bindings_set_by_the_user_are_kept():
    prog = Program()
    prog._dataclass_registry._type_bindings["Alias"] = m.Cell
    with pytest.raises(ValueError):
        prog.compile(m.bad_with_class)
    assert prog._dataclass_registry._type_bindings["Alias"] is m.Cell


def test_a_refusal_that_is_no_compile_error_also_leaves_the_program_as_it_was():
    prog = Program()
    prog.compile(m.other_good)
    before = state(prog)
    with pytest.raises(TypeError):
        prog.compile(m.good, None)
    assert state(prog) == before
