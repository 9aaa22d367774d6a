"""The expression entry's dispatch and its refusals, on compiled model functions."""

import pytest

import expr_models as m

DICT = ("Dictionaries are not supported in Morvel. Use a dataclass with named fields instead (for a small fixed "
        "key set), or a list indexed by an enum or int.")
TUPLE = ("Tuples are not supported in Morvel. Use a dataclass with named fields, or separate variables. "
         "(Returning multiple values IS supported: 'return a, b' with 'x, y = f(...)' at the call site.)")
SET = "Sets are not supported in Morvel. Use a list instead."


@pytest.mark.parametrize(
    "func, message",
    [
        (m.refuse_dict, DICT),
        (m.refuse_dict_comp, DICT),
        (m.refuse_tuple, TUPLE),
        (m.refuse_set, SET),
        (m.refuse_set_comp, SET),
    ],
)
def test_containers_the_language_lacks(compile_err, func, message):
    err = compile_err(func)
    lines = str(err).splitlines()
    assert lines[0] == f"In function '{func.__name__}' ({m.__file__}), line 2: {message}"
    assert lines[1].startswith("  Line 1: def " + func.__name__)


@pytest.mark.parametrize(
    "func, kind, remedy",
    [
        (m.refuse_list_comp, "ListComp",
         "Build the list with a for loop that appends to it instead of a comprehension."),
        (m.refuse_generator, "GeneratorExp",
         "Build a list with a for loop that appends to it instead of a generator expression."),
        (m.refuse_lambda, "Lambda", "Define a module-level function and call it instead of a lambda."),
        (m.refuse_fstring, "JoinedStr",
         "Formatted strings are not values in Morvel; use a plain string literal as an assert message instead."),
        (m.refuse_walrus, "NamedExpr",
         "Assign the value in a statement of its own before this expression instead of using :=."),
    ],
)
def test_unsupported_constructs_say_what_to_use_instead(compile_err, func, kind, remedy):
    err = compile_err(func)
    assert str(err).splitlines()[0].endswith(f"line 2: Unsupported expression type: {kind}")
    assert remedy in err.__notes__


def test_refusal_quotes_the_outer_expression(compile_err):
    err = compile_err(m.refuse_tuple_deep)
    lines = str(err).splitlines()
    assert lines[0].endswith(f"line 2: {TUPLE}")
    assert lines[1:] == ["  Line 1: def refuse_tuple_deep(a: int, b: int, c: int) -> int:",
                         "  Line 2:     y = (a +",
                         "  Line 3:          (b, c))"]


def test_builtin_calls_reach_call_dispatch(compile_fn):
    # A built-in call is handed to call dispatch, which routes it to its compiler.
    compiled = compile_fn(m.refuse_call)
    assert compiled.ops() == ["CALL_BI", "RETURN"]
    assert compiled.string(compiled.block()[0]["builtin_method_name_index"]) == "KX!math.abs_ii"


@pytest.mark.parametrize("func, message", [
    (m.refuse_method_call, "Unknown list method 'count'. Supported methods: append, copy, sort, clear, extend, pop"),
])
def test_calls_reach_call_dispatch(compile_err, func, message):
    # Every call is handed to call dispatch; a method call on a list reaches
    # the list-method compiler, which refuses a method it does not have at the
    # call's line.
    err = compile_err(func)
    assert str(err).splitlines()[0].endswith(f"line 2: {message}")
