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


# `h` is decorated, so intake finds its first line as the host's source lookup finds it (at its decorator).
EDITED_MODEL = ("def keep(func):\n    return func\n\n\n"
                "@keep\ndef h(x: int) -> int:\n    return x + 1\n\n\n"
                "def f(x: int) -> int:\n    y = x + 1\n    return h(y)\n\n\n"
                "def g(x: int) -> int:\n    return x * 2\n")


@pytest.mark.parametrize("edit", [
    EDITED_MODEL.replace("x + 1", "x * 7"),
    EDITED_MODEL.replace("x + 1", "x +* 1"),
    "",
], ids=["changed", "broken", "emptied"])
@pytest.mark.parametrize("first_request", ["compile", "add_function"])
def test_a_refused_request_keeps_what_was_compiled_from_the_text_read_then(tmp_path, monkeypatch, edit,
                                                                           first_request):
    path = tmp_path / "edited_state_model.py"
    path.write_text(EDITED_MODEL)
    monkeypatch.syspath_prepend(str(tmp_path))
    import importlib
    import sys
    module = importlib.import_module("edited_state_model")
    try:
        prog = Program()
        getattr(prog, first_request)(module.f)
        prog.compile(module.g)
        before = state(prog)
        assert "ADD" in prog.format_function_instructions("f$Int")
        assert "ADD" in prog.format_function_instructions("h$Int")
        # The file is saved with other text (size and time stamp change, so
        # the host's line cache reads it anew), then a request is refused.
        path.write_text(edit + "\n# saved again\n")
        with pytest.raises(ValueError):
            prog.compile(m.bad_float)
        assert state(prog) == before
        assert prog._function_registry.get_source_code("f$Int") == [
            "def f(x: int) -> int:", "    y = x + 1", "    return h(y)"]
        assert prog._function_registry.get_source_code("h$Int") == [
            "@keep", "def h(x: int) -> int:", "    return x + 1"]
    finally:
        sys.modules.pop("edited_state_model", None)


def test_a_program_its_own_model_refers_to_is_collected(tmp_path, monkeypatch):
    # The program keeps the text each request read, with the function it was
    # read for; the function's module holds the program: a cycle the
    # collector must see through.
    import gc
    import importlib
    import sys
    import weakref
    path = tmp_path / "cyclic_model.py"
    path.write_text(EDITED_MODEL)
    monkeypatch.syspath_prepend(str(tmp_path))
    module = importlib.import_module("cyclic_model")
    sys.modules.pop("cyclic_model")
    module.prog = Program()
    module.prog.compile(module.h)
    alive = weakref.ref(module.prog)
    del module
    gc.collect()
    assert alive() is None
