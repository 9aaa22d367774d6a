"""The statement list: dispatch, empty bodies, bare expressions and refusals."""

import pytest

from . import models_dispatch as m
from .conftest import assert_refused, compile_function


@pytest.mark.parametrize("func", [m.docstring_only, m.empty_pass])
def test_bodies_without_instructions_get_only_the_implicit_return(func):
    c = compile_function(func)
    assert [b.label for b in c.blocks] == ["entry"]
    assert c.instructions == [{"op": "RETURN", "temps": []}]


def test_string_statements_emit_nothing_and_other_constants_are_compiled():
    c = compile_function(m.bare_constants)
    assert c.ops() == ["LOAD_CONST", "MOVE", "LOAD_CONST", "RETURN"]
    forty_two = c.instructions[2]["temp"]
    assert all(forty_two not in i.values() for i in c.instructions[3:])


def test_statement_after_return_opens_a_new_block():
    c = compile_function(m.pass_after_return)
    assert [b.label for b in c.blocks] == ["entry", "block1"]
    assert [[i["op"] for i in b.instructions] for b in c.blocks] == [["RETURN"], ["RETURN"]]


@pytest.mark.parametrize(
    "func, message",
    [
        (m.delete_statement, "Unsupported statement type: Delete"),
        (m.nested_definition, "Unsupported statement type: FunctionDef"),
        (m.raise_statement, "Unsupported statement type: Raise"),
        (m.try_statement, "Unsupported statement type: Try"),
        (m.unknown_name_value,
         "Variable 'undefined_name' is used before being defined. Variable must be defined before use."),
    ],
    ids=lambda v: getattr(v, "__name__", ""),
)
def test_refusals(func, message):
    assert_refused(func, message)
