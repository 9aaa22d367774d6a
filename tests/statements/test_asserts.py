"""Assert statements, their static messages and the truth-value rule."""

import warnings

import pytest

with warnings.catch_warnings():
    # One model deliberately asserts a parenthesised pair, which the parser warns about.
    warnings.simplefilter("ignore", SyntaxWarning)
    from . import models_asserts as m
from kestrix.program import Program

from .conftest import assert_refused, compile_function, display


def assert_message(c, instr):
    return c.strings()[instr["error_msg_index"]]


def test_assert_reads_an_int_condition_directly_and_pools_its_message_once():
    c = compile_function(m.assert_with_message)
    first, second, _ = c.instructions
    assert first["op"] == "ASSERT" and first["condition_temp"] == 0
    assert first == second
    assert assert_message(c, first) == "n must be positive"
    assert c.strings().count("n must be positive") == 1


@pytest.mark.parametrize(
    "func, text",
    [
        (m.assert_empty_message, ""),
        (m.assert_implicit_concatenation, "ab"),
        (m.assert_fstring, "index {i} out of range {n}"),
        (m.assert_fstring_source_text, "bad {a.b[i]+1}"),
        (m.assert_fstring_braces, "{x} is {x}"),
        (m.assert_fstring_plain, "plain"),
        (m.assert_fstring_empty, ""),
        (m.assert_fstring_after_wide_characters, "größe € {größe  *  n} ok"),
        (m.assert_fstring_placeholder_over_lines, "sum {i +\n        n} end"),
    ],
    ids=lambda v: getattr(v, "__name__", repr(v)),
)
def test_message_texts(func, text):
    c = compile_function(func)
    (instr,) = [i for i in c.instructions if i["op"] == "ASSERT"]
    assert assert_message(c, instr) == text


SURROGATE_CHECK = [
    {"op": "LOAD_CONST", "const_index": 0, "temp": 1},
    {"op": "GT", "left_temp": 0, "right_temp": 1, "temp": 2},
    {"op": "ASSERT", "condition_temp": 2, "error_msg_index": 0},
    {"op": "RETURN", "temps": []},
]


@pytest.mark.parametrize(
    "func, owner, instructions, text, shown",
    [
        (m.assert_lone_surrogate, None, SURROGATE_CHECK, "\ud800", "'\\ud800'"),
        (m.assert_lone_surrogate_among_text, None, SURROGATE_CHECK, "größe \udfff end", "'größe \\udfff end'"),
        (m.assert_fstring_lone_surrogate, None, SURROGATE_CHECK, "n={n} \ud800", "'n={n} \\ud800'"),
        (m.assert_concatenated_lone_surrogate, None, SURROGATE_CHECK, "{n}\udc80", "'{n}\\udc80'"),
        (m.Gauge.check, m.Gauge,
         [{"op": "LOAD_FIELD", "obj_temp": 0, "field_index": 0, "temp": 1},
          {"op": "LOAD_CONST", "const_index": 0, "temp": 2},
          {"op": "GT", "left_temp": 1, "right_temp": 2, "temp": 3},
          {"op": "ASSERT", "condition_temp": 3, "error_msg_index": 0},
          {"op": "RETURN", "temps": []}], "\ud800", "'\\ud800'"),
    ],
    ids=lambda v: getattr(v, "__qualname__", ""),
)
def test_a_lone_surrogate_in_a_message_is_kept_as_written(func, owner, instructions, text, shown):
    # A str of the host may hold a lone surrogate, which has no UTF-8 form: the
    # pool keeps the host's text itself, and a listing shows it escaped.
    c = compile_function(func, owner)
    assert c.instructions == instructions
    assert c.strings() == [text]
    if owner is None:
        program = Program()
        (name,) = program.compile(func)
        assert program.format_function_instructions(name) == (
            f"Instructions for function '{name}':\n\n"
            "Block 'entry':\n"
            "  [0] LOAD_CONST => temp[1] = 0 (SSA: Int)\n"
            "  [1] GT => temp[2] = temp[0] > temp[1] (SSA: Bool)\n"
            f"  [2] ASSERT => ASSERT temp[2] , {shown}\n"
            "  [3] RETURN => return\n")
        assert program._constant_registry.string_constants == [text]


@pytest.mark.parametrize(
    "func, producer",
    [
        (m.assert_float, None),
        (m.assert_optional_object, None),
        (m.assert_list, None),
        (m.assert_native_generator, None),
        (m.assert_none_literal, "LOAD_NONE_REF"),
        (m.assert_empty_list_literal, "LOAD_EMPTY_LIST"),
    ],
    ids=lambda v: getattr(v, "__name__", repr(v)),
)
def test_other_truth_values_are_cast_to_a_new_bool(func, producer):
    c = compile_function(func)
    ops = c.ops()
    assert ops == ([producer] if producer else []) + ["CAST", "ASSERT", "RETURN"]
    cast, check = [i for i in c.instructions if i["op"] in ("CAST", "ASSERT")]
    assert check["condition_temp"] == cast["temp"]
    assert display(c, cast["temp"]) == "Bool" and c.temp_types[cast["temp"]]["storage_class"] == "ssa"


NOT_LITERAL = "Assert message must be a literal string or a simple f-string"
BARE = "Assert f-strings must use bare {expr} without !r/!s/!a or format specifiers"


@pytest.mark.parametrize(
    "func, message",
    [
        (m.assert_false_at_end,
         "Function declares return values but control can reach the end without returning. Add a return statement on "
         "all code paths."),
        (m.assert_without_message, "Assert requires a message string (literal or simple f-string)"),
        (m.assert_tuple_condition,
         "Tuples are not supported in Morvel. Use a dataclass with named fields, or separate variables. (Returning "
         "multiple values IS supported: 'return a, b' with 'x, y = f(...)' at the call site.)"),
        (m.assert_plus_message, NOT_LITERAL),
        (m.assert_number_message, NOT_LITERAL),
        (m.assert_bytes_message, NOT_LITERAL),
        (m.assert_variable_message, NOT_LITERAL),
        (m.assert_repr_placeholder, BARE),
        (m.assert_format_spec, BARE),
        (m.assert_self_documenting, BARE),
        (m.assert_enum,
         "Cannot use Enum(Color) as boolean: enum values are always truthy in Python, making this check misleading"),
        (m.assert_enum_list,
         "Cannot use list[Enum(Color)] as boolean: enum values are always truthy in Python, making this check "
         "misleading"),
        (m.assert_numpy_generator,
         "Cannot use Object(KX!Generator) as boolean: generators are always truthy in Python, making this check "
         "misleading"),
        (m.assert_placeholder_list,
         "Cannot use truthiness check with underspecified list type list[Object(KX!NoneType)]. Please add a type "
         "annotation."),
        (m.assert_ndarray,
         "Cannot use Object(KX!NDArray[float64, rank=1]) as boolean: numpy refuses the truth value of an array with "
         "more than one element. Compare len(x) explicitly instead"),
        (m.assert_sized_object,
         "Cannot use Object(Bag) as boolean: its class defines __len__, so Python would test len(x) != 0. Compare "
         "len(x) explicitly or test x is not None"),
    ],
    ids=lambda v: getattr(v, "__name__", ""),
)
def test_refusals(func, message):
    assert_refused(func, message)
