"""Long operator chains and deeply nested operator expressions."""

import ast
import importlib.util
import sys

import pytest

from kestrix.interpreter.constant_registry import ConstantRegistry
from kestrix.interpreter.control_flow_context import ControlFlowContext
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.expression_compiler import compile_expression
from kestrix.interpreter.function_registry import FunctionRegistry
from kestrix.interpreter.type_utils import make_type_info

from .harness import compile_error, compile_model

TOO_DEEP = "Expression is nested too deeply to compile. Split it into smaller expressions assigned to variables."


def load_model(tmp_path, name, body, params="a: int, b: bool", result="int"):
    """A model module written to a real file: `def <name>(<params>) -> <result>: return <body>`."""
    path = tmp_path / f"{name}.py"
    path.write_text(f"def {name}({params}) -> {result}:\n    return {body}\n")
    module_spec = importlib.util.spec_from_file_location(f"nesting_{name}", path)
    module = importlib.util.module_from_spec(module_spec)
    sys.modules[module_spec.name] = module
    module_spec.loader.exec_module(module)
    return getattr(module, name)


@pytest.mark.parametrize("op, jump", [("and", "JUMP_IF_FALSE"), ("or", "JUMP_IF_TRUE")])
def test_five_thousand_operands(tmp_path, op, jump):
    n = 5000
    func = load_model(tmp_path, f"long_{op}", f" {op} ".join(["b"] * n), result="bool")
    c = compile_model(func)
    labels = [label for label, _ in c.blocks()]
    prefix = op.upper() + "1"
    assert labels[:3] == ["entry", f"{prefix}_E1", f"{prefix}_E2"]
    assert labels[n - 1:n + 1] == [f"{prefix}_E{n - 1}", f"{prefix}_A0"]
    assert labels[-1] == f"{prefix}_J" and len(labels) == 2 * n
    assert c.ops().count(jump) == n - 1 and c.ops().count("MOVE") == n
    assert (c.type(2), c.storage(2)) == ("Bool", "local")


def test_five_thousand_term_comparison_chain_is_refused(tmp_path):
    func = load_model(tmp_path, "long_chain", " < ".join(["a"] * 5000), result="bool")
    assert compile_error(func).message == "Only single comparison supported"


def test_nested_conditional_expressions(tmp_path):
    depth = 300
    func = load_model(tmp_path, "nested_ifexp", "a if b else " * depth + "a")
    c = compile_model(func)
    labels = [label for label, _ in c.blocks()]
    assert labels[:3] == ["entry", "if1", "else1"]
    assert labels[-2:] == ["after_if2", "after_if1"]
    assert len(labels) == 3 * depth + 1
    assert c.type(c.returned()[0]) == "Int"


@pytest.mark.parametrize("depth", [200, 600])
def test_nested_unary_operators(tmp_path, depth):
    func = load_model(tmp_path, f"nested_not_{depth}", "not " * depth + "b", result="bool")
    c = compile_model(func)
    assert c.ops().count("NOT") == depth


INT = make_type_info("Int")
BOOL = make_type_info("Bool")


def hand_made(kind, depth):
    """An expression tree nested `depth` levels deep through one operator kind."""
    def leaf(name):
        return ast.Name(name, ast.Load(), lineno=2, col_offset=4)

    node = leaf("b")
    for _ in range(depth):
        if kind == "not":
            node = ast.UnaryOp(ast.Not(), node)
        elif kind == "add":
            node = ast.BinOp(node, ast.Add(), leaf("i"))
        elif kind == "compare":
            node = ast.Compare(node, [ast.Eq()], [leaf("b")])
        elif kind == "and":
            node = ast.BoolOp(ast.And(), [leaf("b"), node])
        else:
            node = ast.IfExp(leaf("b"), leaf("i"), node)
        node.lineno, node.col_offset = 2, 4
    return node


def make_ctx():
    ctx = ControlFlowContext({"i": 0, "b": 1}, 2, {"inputs": [INT, BOOL], "outputs": []}, DataclassRegistry(), "f",
                             ConstantRegistry(), ["def f(i, b):", "    return i"], "m.py", None, FunctionRegistry())
    ctx.temp_types[0] = INT
    ctx.temp_types[1] = BOOL
    return ctx


@pytest.mark.parametrize("kind", ["not", "add", "compare", "and", "ifexp"])
@pytest.mark.parametrize("depth", [5000, 100000])
def test_hand_made_tree_deeper_than_the_recursion_limit(kind, depth):
    with pytest.raises(ValueError) as info:
        compile_expression(hand_made(kind, depth), make_ctx())
    assert str(info.value).splitlines()[0] == f"In function 'f' (m.py), line 2: {TOO_DEEP}"


@pytest.mark.parametrize("kind", ["not", "ifexp"])
def test_hand_made_tree_deeper_than_the_machine_stack(kind):
    # With the recursion limit out of the way, the end of the stack still stops it.
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(10_000_000)
    try:
        with pytest.raises(ValueError) as info:
            compile_expression(hand_made(kind, 200_000), make_ctx())
    finally:
        sys.setrecursionlimit(limit)
    assert str(info.value).splitlines()[0] == f"In function 'f' (m.py), line 2: {TOO_DEEP}"
