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


def _at_line_2(node):
    for sub in ast.walk(node):
        if "lineno" in sub._attributes:
            sub.lineno, sub.end_lineno, sub.col_offset, sub.end_col_offset = 2, 2, 4, 9
    return node


def _untyped_parameter_context():
    # A parameter whose temp has no type is not defined in the root scope.
    return ControlFlowContext(
        {"p": 0}, 1, {"inputs": [], "outputs": []}, DataclassRegistry(), "f", ConstantRegistry(),
        SOURCE.splitlines(), "m.py", None, FunctionRegistry(),
    )


@pytest.mark.parametrize(
    "stmt, message",
    [
        # The host parser refuses `a, b: int = 1`; a built tree may still carry it.
        (ast.AnnAssign(target=ast.Tuple(elts=[ast.Name("a", ast.Store()), ast.Name("b", ast.Store())], ctx=ast.Store()),
                       annotation=ast.Name("int", ast.Load()), value=ast.Constant(1), simple=0),
         "Annotated assignment with tuple unpacking is not supported. Use regular tuple unpacking without type "
         "annotations: a, b = f()"),
        (ast.AnnAssign(target=ast.Tuple(elts=[], ctx=ast.Store()), annotation=ast.Name("int", ast.Load()), value=None,
                       simple=0),
         "Annotated assignment with tuple unpacking is not supported. Use regular tuple unpacking without type "
         "annotations: a, b = f()"),
        (ast.parse("p = 1").body[0], "Cannot shadow parameter 'p'"),
        (ast.parse("p.f = 1").body[0], "Cannot determine type of variable 'p'"),
        (ast.parse("p += 1").body[0],
         "Variable 'p' is used before being defined. Variable must be defined before use."),
    ],
)
def test_refusals_of_built_statements(stmt, message):
    ctx = _untyped_parameter_context()
    with pytest.raises(ValueError) as info:
        compile_statements([_at_line_2(stmt)], ctx)
    assert str(info.value).splitlines()[0] == f"In function 'f' (m.py), line 2: {message}"
    assert not getattr(info.value, "__notes__", [])


def test_placeholder_without_any_text_is_refused():
    ctx = ControlFlowContext(
        {}, 0, {"inputs": [], "outputs": []}, DataclassRegistry(), "f", ConstantRegistry(), [], "m.py", None,
        FunctionRegistry(),
    )
    # Neither source text nor re-rendering can give the expression's text.
    placeholder = ast.FormattedValue(value=ast.AST(), conversion=-1, format_spec=None)
    stmt = _at_line_2(ast.Assert(test=ast.Constant(True), msg=ast.JoinedStr(values=[ast.Constant("at "), placeholder])))
    with pytest.raises(ValueError) as info:
        compile_statements([stmt], ctx)
    text = str(info.value)
    assert text.startswith("In function 'f'")
    assert text.splitlines()[0].endswith(": Cannot determine expression text for assert f-string placeholder")
    assert [i["op"] for b in ctx.blocks for i in b.instructions] == ["LOAD_CONST"]


def test_docstring_and_refused_statement_keep_their_marks_and_block():
    source = "def f():\n    '''doc'''\n    del x\n"
    body = ast.parse(source).body[0].body
    ctx = ControlFlowContext(
        {}, 0, {"inputs": [], "outputs": []}, DataclassRegistry(), "f", ConstantRegistry(), source.splitlines(),
        "m.py", None, FunctionRegistry(),
    )
    ctx.da_marks = []
    with pytest.raises(ValueError) as info:
        compile_statements(body, ctx)
    assert str(info.value).splitlines()[0] == "In function 'f' (m.py), line 3: Unsupported statement type: Delete"
    assert [(stmt, label, index) for stmt, label, index in ctx.da_marks] == [(body[0], "entry", 0), (body[1], "entry", 0)]
    assert [(b.label, b.instructions) for b in ctx.blocks] == [("entry", [])]
