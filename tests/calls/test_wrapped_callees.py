"""A call of a function kept by a decorator with functools.wraps (an
lru_cache object, or a wrapper function of the model's own decorator)
compiles the function it wraps, as the function itself compiles as an entry,
whichever of caller and callee the model defines first and whichever the
program compiled first. A library function kept so keeps its refusal."""

import pytest

from kestrix.program import Program

from . import models_wrapped_callees as m
from .harness import message

CALLEES = ["cached_demand$Int", "logged_price$Int", "twice_wrapped$Int"]


def listing_of(prog, name):
    return prog.format_function_instructions(name)


@pytest.mark.parametrize("caller", [m.total_before, m.total_after], ids=["caller-first", "caller-last"])
def test_a_caller_of_wrapped_functions_compiles_them_as_the_functions_they_wrap(caller):
    prog = Program()
    name = f"{caller.__name__}$Int"
    assert prog.compile(caller) == [name]
    assert prog.compiled_functions() == [name, *CALLEES]
    # Each compiles as it does when it is the entry itself: the wrapped function's body.
    for callee, entry in zip(CALLEES, [m.cached_demand, m.logged_price, m.twice_wrapped]):
        alone = Program()
        alone.compile(entry)
        assert listing_of(prog, callee) == listing_of(alone, callee)


@pytest.mark.parametrize("order", [["callee", "caller"], ["caller", "callee"], ["together"]])
def test_callee_and_caller_compile_in_any_order_of_requests(order):
    prog = Program()
    for step in order:
        if step == "callee":
            assert prog.compile(m.cached_demand) == ["cached_demand$Int"]
        elif step == "caller":
            assert prog.compile(m.total_after) == ["total_after$Int"]
        else:
            assert prog.compile(m.total_after, m.cached_demand) == ["total_after$Int", "cached_demand$Int"]
    assert sorted(prog.compiled_functions()) == sorted(["total_after$Int", *CALLEES])


def test_a_cached_library_function_keeps_its_refusal():
    with pytest.raises(ValueError) as info:
        Program().compile(m.calls_a_cached_library_function)
    assert message(info.value) == "Unknown function '_compile_pattern'"
    assert info.value.__notes__[0] == ("'_compile_pattern' is the library function 'fnmatch._compile_pattern', "
                                       "and library functions are not compiled.")
