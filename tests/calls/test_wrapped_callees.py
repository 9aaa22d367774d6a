"""A call of a function kept by a decorator with functools.wraps (an
lru_cache object, or a wrapper function of the model's own decorator)
compiles the function it wraps, as the function itself compiles as an entry,
whichever of caller and callee the model defines first and whichever the
program compiled first. A library function kept so keeps its refusal. A
wrapped function the compiler refuses is placed in the file of the function
it wraps, whatever the wrapper's own file."""

import pytest

from kestrix.program import Program

from . import models_wrapped_callees as m
from . import models_wrapped_refusals as r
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


DICTIONARIES = ("Dictionaries are not supported in Morvel. Use a dataclass with named fields instead (for a small "
                "fixed key set), or a list indexed by an enum or int.")


@pytest.mark.parametrize("entry, refused, decorator", [
    (r.tariff, "tariff$Int", "@functools.lru_cache(maxsize=None)"),
    (r.bill, "tariff$Int", "@functools.lru_cache(maxsize=None)"),
    (r.kept_tariff, "kept_tariff$Int", "@kept"),
    (r.kept_bill, "kept_tariff$Int", "@kept"),
], ids=["lru_cache", "lru_cache-callee", "wraps-of-another-module", "wraps-of-another-module-callee"])
def test_a_refused_wrapped_function_names_the_file_of_the_function_it_wraps(entry, refused, decorator):
    with pytest.raises(ValueError) as info:
        Program().compile(entry)
    # Not the wrapper's file (an lru_cache object has none; the decorator's lies elsewhere).
    assert str(info.value) == (
        f"In function '{refused}' ({r.__file__}), line 3: {DICTIONARIES}\n"
        f"  Line 1: {decorator}\n"
        "  Line 3:     table = {1: 2}\n"
        "  Line 4:     return units")


@pytest.mark.parametrize("entry, line", [(r.final_tariff, 17), (r.final_kept, 28)], ids=["lru_cache", "wraps"])
def test_a_wrapped_function_refused_before_its_body_is_placed_at_its_own_def(entry, line):
    with pytest.raises(ValueError) as info:
        Program().compile(entry)
    name = entry.__name__
    assert info.value.__notes__[:-1] == [
        f"In function '{name}' ({r.__file__}), line {line}: the function is defined here\n"
        f"  Line {line}: def {name}(units: Final[int]) -> int:"]
