"""What a modeller is told when an everyday Python idiom is outside the
language: the message names the rule and, where there is one, what to write."""

import pytest

from kestrix.program import Program

from . import model_idioms as idioms
from .harness import error_message


@pytest.mark.parametrize("func, message", [
    (idioms.swap_pair, "Tuples are not supported in Morvel. Use a dataclass with named fields, or separate "
                       "variables. (Returning multiple values IS supported: 'return a, b' with 'x, y = f(...)' at "
                       "the call site.)"),
    (idioms.squares, "Unsupported expression type: ListComp"),
    (idioms.window, "Only full copy slices are supported: use x[:] to copy a list. Partial slices (x[a:b], "
                    "x[::step], etc.) are not supported."),
    (idioms.dequeue, "list.pop() takes no arguments (index variant is not supported)"),
    (idioms.branch_assigned, "'y' is first assigned inside the `else` at line 2 and is not visible here: a "
                             "variable first assigned inside an if/else/loop body is local to that body. Declare "
                             "it before the block (e.g. `y = ...`) and assign to it inside."),
    (idioms.last_index, "'i' is the loop variable of the `for` at line 2 and is not visible after the loop (nor "
                        "in its else clause): loop variables are scoped to the loop. To keep a value, assign it "
                        "to a variable declared before the loop."),
    (idioms.unchecked, "Assert requires a message string (literal or simple f-string)"),
    (idioms.earliest, "heapq.heappop() cannot heap list[Object(Job)]: its elements of type 'Job' are not "
                      "orderable: 'Job' is not declared @dataclass(order=True)"),
    (idioms.rounded, "Built-in 'round' expects 1 argument, got 2"),
    (idioms.in_range, "Only single comparison supported"),
    (idioms.countdown, "Cannot assign to parameter 'n'. Function parameters are read-only."),
    (idioms.table, "Dictionaries are not supported in Morvel. Use a dataclass with named fields instead (for a "
                   "small fixed key set), or a list indexed by an enum or int."),
])
def test_idiom_is_refused_with_its_rule(func, message):
    with pytest.raises(ValueError) as info:
        Program().compile(func)
    assert error_message(info.value) == message


def test_enum_parameter_default_is_refused_at_the_signature():
    with pytest.raises(ValueError) as info:
        Program().compile(idioms.with_mode)
    assert str(info.value).startswith(
        "parameter 'mode' in function 'with_mode': Default must be a compile-time constant, got Mode.EASY")


def test_every_idiom_runs_in_cpython():
    assert idioms.swap_pair(1, 2) == 1 and idioms.squares([2]) == [4] and idioms.window([1.0, 2.0], 1) == 2.0
    assert idioms.dequeue([3, 4]) == 3 and idioms.branch_assigned(0) == -1 and idioms.last_index([5, 6]) == 1
    assert idioms.unchecked(1) == 1 and idioms.with_mode(2) == 2
    assert idioms.earliest([idioms.Job(1, 0.0)]).due == 1 and idioms.rounded(1.234) == 1.23
    assert idioms.in_range(1, 2) and idioms.countdown(3) == 0 and idioms.table(1) == 1
