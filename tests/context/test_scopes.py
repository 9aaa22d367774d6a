"""Context construction, block scopes and the retiring of body-local variables."""

import ast
import inspect
import textwrap

import pytest

from kestrix.interpreter.control_flow_context import ControlFlowContext, Scope
from .models import scoping
from .registries import FLOAT, INT, class_registry, FunctionRegistry, ConstantRegistry, make_context

REASON = ("'{name}' is first assigned inside {where} and is not visible here: a variable first assigned "
          "inside an if/else/loop body is local to that body. Declare it before the block "
          "(e.g. `{name} = ...`) and assign to it inside.")


def statements():
    tree = ast.parse(textwrap.dedent(inspect.getsource(scoping.loops)))
    return tree.body[0].body


@pytest.mark.parametrize(
    "missing, message",
    [
        (("dataclass_registry", "const_registry", "function_signatures"),
         "dataclass_registry is required for ControlFlowContext"),
        (("const_registry", "function_signatures"), "const_registry is required for ControlFlowContext"),
        (("function_signatures",), "function_signatures is required for ControlFlowContext"),
    ],
)
def test_required_registries(missing, message):
    args = dict(param_name_to_temp={}, num_params=0, signature=None, dataclass_registry=class_registry(),
                func_name="f", const_registry=ConstantRegistry(), function_signatures=FunctionRegistry())
    for name in missing:
        args[name] = None
    with pytest.raises(ValueError) as exc:
        ControlFlowContext(**args)
    assert str(exc.value) == message


@pytest.mark.parametrize("num_params", [-1, 2**40])
def test_parameter_count_out_of_range(num_params):
    with pytest.raises(ValueError) as exc:
        ControlFlowContext({}, num_params, None, class_registry(), "f", ConstantRegistry(),
                           function_signatures=FunctionRegistry())
    assert str(exc.value) == f"num_params must be between 0 and 1048576, got {num_params}"


@pytest.mark.parametrize("lines, filename", [([], ""), (None, None)])
def test_empty_sources_and_file_name(lines, filename):
    ctx = make_context(source_lines=lines, filename=filename)
    assert ctx.source_lines == []
    assert ctx.filename == "<unknown>"
    assert ctx.next_temp == 0
    assert ctx.temp_compile_info == {}
    assert ctx.root_scope.variables == {}
    assert ctx.enum_registry is ctx.dataclass_registry._enum_registry


def test_parameters_are_root_variables():
    ctx = make_context({"a": INT, "b": FLOAT})
    assert ctx.lookup_variable("a") == (0, {**INT, "storage_class": "parameter"})
    assert ctx.lookup_variable("b") == (1, {**FLOAT, "storage_class": "parameter"})
    assert ctx.param_name_to_temp == {"a": 0, "b": 1}
    assert ctx.next_temp == 2


def test_parameters_share_the_records_of_their_temps():
    ctx = ControlFlowContext({"a": 0, "b": 1}, 2, None, class_registry(), "f", ConstantRegistry(),
                             function_signatures=FunctionRegistry())
    a, b = {"eo_runtime_type": "Int", "storage_class": "parameter"}, {"eo_runtime_type": "Float"}
    ctx.temp_types = {0: a, 1: b}
    ctx.initialize_compile_info_for_parameters()
    ctx.initialize_root_scope()
    assert ctx.lookup_variable("a") == (0, a) and ctx.lookup_variable("a")[1] is a
    assert ctx.lookup_variable("b")[1] is b
    scope = ctx.push_scope("if")
    x = {"eo_runtime_type": "Bool"}
    scope.define("x", 5, x)
    assert ctx.lookup_variable("x") == (5, x) and scope.variables["x"][1] is x


def test_parameter_without_type_is_not_a_variable():
    ctx = ControlFlowContext({"a": 0, "b": 1}, 2, None, class_registry(), "f", ConstantRegistry(),
                             function_signatures=FunctionRegistry())
    ctx.temp_types = {0: {**INT, "storage_class": "parameter"}}
    ctx.initialize_compile_info_for_parameters()
    ctx.initialize_root_scope()
    assert ctx.lookup_variable("a") is not None
    assert ctx.lookup_variable("b") is None


def test_root_scope_cannot_be_popped():
    ctx = make_context()
    with pytest.raises(ValueError, match="^Cannot pop root scope$"):
        ctx.pop_scope()
    assert ctx.current_scope is ctx.root_scope
    assert len(ctx.scope_stack) == 1


def test_while_body_variable_is_retired_with_its_line():
    ctx = make_context()
    while_stmt = statements()[2]
    ctx.push_scope("while", while_stmt)
    ctx.current_scope.define("n2", 4, INT)
    ctx.pop_scope()
    assert ctx.lookup_variable("n2") is None
    assert ctx.current_scope.find_retired("n2") == REASON.format(
        name="n2", where=f"the `while` at line {while_stmt.lineno}")


def test_scope_without_kind_is_an_inner_block():
    ctx = make_context()
    ctx.push_scope()
    ctx.current_scope.define("x", 0, INT)
    ctx.pop_scope()
    assert ctx.root_scope.find_retired("x") == REASON.format(name="x", where="an inner block")


def test_sibling_bodies_leave_the_last_reason():
    ctx = make_context()
    if_stmt = statements()[1]
    ctx.push_scope("if", if_stmt)
    ctx.current_scope.define("x", 0, INT)
    ctx.pop_scope()
    ctx.push_scope("else", if_stmt)
    ctx.current_scope.define("x", 1, INT)
    ctx.pop_scope()
    assert ctx.root_scope.retired == {"x": REASON.format(name="x", where=f"the `else` at line {if_stmt.lineno}")}


def test_reasons_are_found_from_nested_scopes_and_die_with_their_scope():
    ctx = make_context()
    ctx.root_scope.retire("r", "root reason")
    outer = ctx.push_scope("while")
    ctx.push_scope("if")
    assert ctx.current_scope.find_retired("r") == "root reason"
    ctx.current_scope.define("deep", 0, INT)
    ctx.pop_scope()
    assert outer.find_retired("deep") is not None
    ctx.pop_scope()
    assert ctx.current_scope.find_retired("deep") is None


def test_defining_a_retired_name_makes_it_visible_again():
    ctx = make_context()
    ctx.root_scope.retire("x", "gone")
    ctx.root_scope.define("x", 3, INT)
    assert ctx.lookup_variable("x") == (3, INT)


def test_scope_define_lookup_and_locality():
    parent = Scope()
    child = Scope(parent, "if", 3)
    parent.define("p", 0, INT)
    child.define("c", 1, INT)
    child.define("c", 2, FLOAT)
    assert child.lookup("c") == (2, FLOAT)
    assert child.lookup("p") == (0, INT)
    assert parent.lookup("c") is None
    assert child.is_defined_locally("c") and not child.is_defined_locally("p")
    assert (child.kind, child.lineno, child.parent) == ("if", 3, parent)


def test_scope_stack_and_variables_are_the_contexts_own():
    ctx = make_context({"a": INT})
    inner = Scope(ctx.current_scope, "if", 4)
    ctx.scope_stack.append(inner)
    assert ctx.current_scope is inner and ctx.scope_stack == [ctx.root_scope, inner]
    inner.variables["y"] = (1, INT)
    assert ctx.lookup_variable("y") == (1, INT) and "y" in inner.variables
    assert inner.variables.pop("y") == (1, INT) and inner.variables.pop("y", None) is None
    assert ctx.lookup_variable("y") is None
    inner.define("z", 2, FLOAT)
    del inner.variables["z"]
    assert inner.variables == {}
    with pytest.raises(KeyError):
        del inner.variables["z"]
    ctx.root_scope.retired["gone"] = "why"
    assert ctx.current_scope.find_retired("gone") == "why"
    assert ctx.scope_stack.pop() is inner and ctx.current_scope is ctx.root_scope
    with pytest.raises(ValueError, match="^Cannot pop root scope$"):
        ctx.scope_stack.pop()


def test_loop_target_snapshots_are_the_contexts_own():
    ctx = make_context()
    node = statements()[0]
    assert ctx.for_target_snapshots == []
    ctx.for_target_snapshots.append(({"i"}, node))
    assert len(ctx.for_target_snapshots) == 1
    names, for_node = ctx.for_target_snapshots[-1]
    assert names == {"i"} and for_node is node
    assert ctx.for_target_snapshots.pop() == ({"i"}, node)
    assert ctx.for_target_snapshots == []
