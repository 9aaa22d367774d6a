"""A callee written with a name that the function binds is that local, as in
the host: calling it is refused, and a retired or not yet assigned one gets
the error of any read of it."""

import inspect

import pytest

from kestrix.program import Program

from . import models_local_callees as m
from .harness import message

NOT_VISIBLE = ("'{name}' is first assigned inside the `for` at line {line} and is not visible here: a variable "
               "first assigned inside an if/else/loop body is local to that body. Declare it before the block "
               "(e.g. `{name} = ...`) and assign to it inside.")
LOOP_VARIABLE = ("'math' is the loop variable of the `for` at line {line} and is not visible after the loop (nor "
                 "in its else clause): loop variables are scoped to the loop. To keep a value, assign it to a "
                 "variable declared before the loop.")
CALLED = ("'{name}' is a {kind} of this function and cannot be called: Morvel calls functions, classes and "
          "built-ins by name only")


def marked_line(func, marker: str) -> int:
    """Line of the one line of `func` that contains `marker`, its `def` line being 1."""
    lines, _ = inspect.getsourcelines(func)
    (offset,) = [i for i, text in enumerate(lines) if marker in text]
    return offset + 1


def for_line(func) -> int:
    return marked_line(func, "    for ")


def assert_refused(func, expected: str) -> None:
    """Program refuses `func` at its line marked `# error` with exactly `expected`."""
    with pytest.raises(ValueError) as info:
        Program().compile(func)
    header = str(info.value).splitlines()[0]
    assert f", line {marked_line(func, '# error')}: " in header, header
    assert message(info.value) == expected


@pytest.mark.parametrize("func, message", [
    (m.calls_a_parameter, CALLED.format(name="max", kind="parameter")),
    (m.calls_a_variable, CALLED.format(name="helper", kind="variable")),
    (m.calls_a_name_assigned_later, "Variable 'abs' is used before being defined. Variable must be defined "
                                    "before use."),
])
def test_a_local_name_is_never_the_module_object_it_shadows(func, message):
    assert_refused(func, message)


@pytest.mark.parametrize("func, name", [
    (m.method_of_a_retired_variable, "ys"),
    (m.module_alias_bound_in_a_loop, "np"),
])
def test_the_root_of_a_dotted_callee_retired_after_its_block(func, name):
    assert_refused(func, NOT_VISIBLE.format(name=name, line=for_line(func)))


def test_a_loop_variable_named_like_a_module_is_not_that_module_after_the_loop():
    assert_refused(m.loop_variable_named_like_a_module,
                   LOOP_VARIABLE.format(line=for_line(m.loop_variable_named_like_a_module)))


def test_module_functions_and_builtins_still_reach_their_compilers():
    program = Program()
    program.compile(m.module_calls_beside_locals)
    names = list(program._constant_registry.string_constants)
    assert "KX!math.sqrt" in names
