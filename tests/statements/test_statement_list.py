"""The statement list on a bare context: definite-assignment marks, notes and
the one-shot world-call permission."""

import ast

import pytest

from kestrix.interpreter.constant_registry import ConstantRegistry
from kestrix.interpreter.control_flow_context import ControlFlowContext
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.function_registry import FunctionRegistry
from kestrix.interpreter.statements.statement_compiler import compile_statements

SOURCE = """\
def f():
    x = 1
    pass
    return
    pass
    w.step()
"""


@pytest.fixture
def body():
    return ast.parse(SOURCE).body[0].body


@pytest.fixture
def ctx():
    return ControlFlowContext(
        {}, 0, {"inputs": [], "outputs": []}, DataclassRegistry(), "f", ConstantRegistry(), SOURCE.splitlines(),
        "m.py", None, FunctionRegistry(),
    )


def test_each_statement_is_marked_with_its_block_and_position(ctx, body):
    ctx.da_marks = []
    compile_statements(body[:4], ctx)
    assert [(stmt, label, index) for stmt, label, index in ctx.da_marks] == [
        (body[0], "entry", 0), (body[1], "entry", 2), (body[2], "entry", 2), (body[3], "block1", 0),
    ]


def test_no_marks_outside_an_initialiser_and_none_for_an_empty_list(ctx, body):
    compile_statements([], ctx)
    assert ctx.blocks == [] and ctx.da_marks is None
    compile_statements(body[:1], ctx)
    assert ctx.da_marks is None


def test_world_call_permission_is_closed_after_a_failed_value(ctx, body):
    with pytest.raises(ValueError) as info:
        compile_statements(body[4:], ctx)
    assert str(info.value).startswith("In function 'f' (m.py), line 6: ")
    assert not getattr(info.value, "__notes__", [])
    assert ctx.world_call_allowed is False
