"""The shared call services on their own: ParamSpec, the argument split, the
binder and its default loader, named binding of built-in calls, and the
emitters of CALL, NEW and NEW_UNINIT."""

import ast

import pytest

from kestrix.interpreter.argument_binder import ParamSpec, _load_default, bind_arguments
from kestrix.interpreter.default_validator import DefaultValue
from kestrix.interpreter.expression_compiler import compile_expression
from kestrix.interpreter.expressions.call_helpers import (
    _format_allowed_keyword_names,
    build_dataclass_param_specs,
    build_function_param_specs,
    generate_call_instruction,
    generate_new_instruction,
    generate_new_uninit_instruction,
    parse_call_arguments,
    resolve_named_call_arguments,
)
from kestrix.interpreter.function_registry import FunctionRegistry

from context.registries import FLOAT, INT, class_registry, make_context, obj
from . import models_functions as fm

NODE_T = obj("Node")


def call(text: str) -> ast.Call:
    return ast.parse(text, mode="eval").body


def records(ctx) -> list[dict]:
    return [{k: v for k, v in i.items() if k != "operand_list"} for b in ctx.blocks for i in b.instructions]


def bind(ctx, params, text):
    node = call(text)
    pos, kw = parse_call_arguments(node, "f", None, None, "Function 'g'")
    return bind_arguments(params, pos, kw, lambda n: compile_expression(n, ctx), ctx, "f", None, None, node)


def test_param_spec_is_a_plain_record():
    p = ParamSpec("k", FLOAT, DefaultValue(True, 2.0))
    assert (p.name, p.type_info, p.default_value.has_default, p.default_value.value) == ("k", FLOAT, True, 2.0)
    assert ParamSpec("k", INT).default_value.has_default is False


def test_split_keeps_positional_nodes_and_keywords_in_source_order():
    node = call("g(a, *b, y=1, x=2)")
    pos, kw = parse_call_arguments(node, "f", None, None, "Function 'g'")
    assert [type(n).__name__ for n in pos] == ["Name", "Starred"]
    assert list(kw) == ["y", "x"]


def test_split_refuses_a_mapping_argument_with_the_target_name():
    with pytest.raises(ValueError, match=r"^In function 'f': 'Built-in 'len'' does not support \*\*kwargs$"):
        parse_call_arguments(call("g(**d)"), "f", None, None, "Built-in 'len'")


def test_binding_fits_each_argument_and_loads_defaults_in_parameter_order():
    ctx = make_context({"a": INT, "x": FLOAT})
    params = [ParamSpec("p", FLOAT), ParamSpec("q", FLOAT), ParamSpec("r", FLOAT, DefaultValue(True, 2.5))]
    assert bind(ctx, params, "g(a, q=x)") == [2, 1, 3]
    assert records(ctx) == [{"op": "CAST", "src_temp": 0, "temp": 2}, {"op": "LOAD_CONST", "const_index": 0, "temp": 3}]


def test_too_many_positional_arguments_compile_nothing():
    ctx = make_context({"a": INT})
    with pytest.raises(ValueError, match=r"expected at most 1, got 2\.$"):
        bind(ctx, [ParamSpec("p", INT)], "g(a + 1, a + 2)")
    assert records(ctx) == []


def test_a_missing_argument_wins_over_an_unknown_keyword():
    ctx = make_context({"a": INT})
    with pytest.raises(ValueError, match="Missing required argument 'p'"):
        bind(ctx, [ParamSpec("p", INT)], "g(z=a + 1)")
    # The unknown keyword's value was compiled before the refusal.
    assert [r["op"] for r in records(ctx)] == ["LOAD_CONST", "ADD"]


def test_an_empty_parameter_list_binds_an_empty_call_to_nothing():
    ctx = make_context({})
    assert bind(ctx, [], "g()") == []
    assert records(ctx) == []


@pytest.mark.parametrize("value, op, shown", [
    (None, "LOAD_NONE_REF", "KX!NoneType"),
    ([], "LOAD_EMPTY_LIST", "KX!EmptyList"),
])
def test_default_loads_of_the_two_markers(value, op, shown):
    ctx = make_context({})
    t = _load_default(DefaultValue(True, value), obj("Node", none=True), ctx)
    assert records(ctx) == [{"op": op, "temp": t}]
    assert ctx.temp_types[t]["instance_type"] == shown


def test_an_unsupported_default_value_is_refused_bare():
    ctx = make_context({})
    with pytest.raises(ValueError, match="^Unsupported default value type for argument binding$"):
        _load_default(DefaultValue(True, [1]), INT, ctx)
    with pytest.raises(ValueError, match="^Unsupported default value type for argument binding$"):
        _load_default(DefaultValue(True, "text"), INT, ctx)


@pytest.mark.parametrize("value, pool, const_value", [
    (True, "int", 1),
    (False, "int", 0),
    (7, "int", 7),
    (2.5, "float", 2.5),
])
def test_a_plain_default_value_loads_from_its_pool(value, pool, const_value):
    ctx = make_context({})
    declared = FLOAT if pool == "float" else INT
    t = _load_default(value, declared, ctx)
    registry = ctx.const_registry
    index = registry.register_float(const_value) if pool == "float" else registry.register_int(const_value)
    assert records(ctx) == [{"op": "LOAD_CONST", "const_index": index, "temp": t}]
    assert ctx.temp_types[t]["eo_runtime_type"] == declared["eo_runtime_type"]
    assert ctx.temp_types[t]["storage_class"] == "ssa"


@pytest.mark.parametrize("value, op", [(None, "LOAD_NONE_REF"), ([], "LOAD_EMPTY_LIST")])
def test_a_plain_marker_value_loads_like_its_record(value, op):
    ctx = make_context({})
    t = _load_default(value, obj("Node", none=True), ctx)
    assert records(ctx) == [{"op": op, "temp": t}]


# Made by each test: an object of the core held by the table would live until
# the process ends.
@pytest.mark.parametrize("value", [lambda: [1], lambda: "text", lambda: (1,), lambda: DefaultValue(True, [2])],
                         ids=["list", "str", "tuple", "DefaultValue of a list"])
def test_a_plain_unsupported_value_is_refused_bare(value):
    ctx = make_context({})
    with pytest.raises(ValueError, match="^Unsupported default value type for argument binding$"):
        _load_default(value(), INT, ctx)
    assert records(ctx) == []


def test_param_specs_compare_by_their_fields():
    assert ParamSpec("a", INT) == ParamSpec("a", INT, DefaultValue(False))
    assert ParamSpec("a", INT, DefaultValue(True, 1)) == ParamSpec("a", INT, DefaultValue(True, 1))
    assert ParamSpec("a", INT) != ParamSpec("b", INT)
    assert ParamSpec("a", INT) != ParamSpec("a", FLOAT)
    assert ParamSpec("a", INT, DefaultValue(True, 1)) != ParamSpec("a", INT, DefaultValue(True, 2))
    assert ParamSpec("a", INT) != ("a", INT)
    assert DefaultValue(True, 2.5) == DefaultValue(True, 2.5) != DefaultValue(False, 2.5)
    with pytest.raises(TypeError):
        hash(ParamSpec("a", INT))


def test_function_param_specs_name_unnamed_parameters_by_position():
    registry = FunctionRegistry()
    sig = {"inputs": [INT, FLOAT], "outputs": [FLOAT], "validated_defaults": []}
    registry.add_function("h", None, None, None, None, sig, None)
    params, outputs = build_function_param_specs("h", registry)
    assert [p.name for p in params] == ["arg1", "arg2"]
    assert [p.default_value.has_default for p in params] == [False, False]
    assert outputs == [FLOAT]


def test_dataclass_param_specs_follow_the_field_table():
    classes = class_registry(fm.Node)
    (p,) = build_dataclass_param_specs(fm.Node, classes)
    assert p.name == "value" and p.type_info["eo_runtime_type"] == "Int" and not p.default_value.has_default


def test_call_emitter_refuses_an_unregistered_name():
    ctx = make_context({})
    with pytest.raises(ValueError, match="^In function 'f': Function 'nosuch' not found in function registry$"):
        generate_call_instruction("nosuch", [], None, ctx)
    assert records(ctx) == []


def test_new_and_new_uninit_name_the_class_in_the_string_pool():
    ctx = make_context({"a": INT}, classes=class_registry(fm.Node))
    (t,) = generate_new_instruction(fm.Node, [0], ctx)
    u = generate_new_uninit_instruction(fm.Node, ctx)
    index = ctx.const_registry.register_string("Node")
    assert records(ctx) == [
        {"op": "NEW", "class_name_index": index, "arg_temps": [0], "temp": t},
        {"op": "NEW_UNINIT", "class_name_index": index, "temp": u},
    ]
    assert ctx.temp_types[t]["instance_type"] == "Node" and ctx.temp_types[u]["eo_can_be_none"] is False


# ---- named binding of built-in calls ---------------------------------------------------------

ORDER = ["shape", "fill_value", "dtype"]


def resolve(text, **kw):
    kw.setdefault("param_order", ORDER)
    kw.setdefault("required_params", set())
    return resolve_named_call_arguments(call(text), "f", None, None, "numpy.full", **kw)


def test_named_binding_reports_where_each_argument_came_from():
    nodes, sources, positional = resolve("g(1, dtype=2)")
    assert list(nodes) == ORDER and nodes["fill_value"] is None
    assert sources == {"shape": "pos", "fill_value": "none", "dtype": "kw"}
    assert positional == [nodes["shape"]]


def test_named_binding_of_an_empty_call():
    assert resolve("g()", param_order=[]) == ({}, {}, [])


@pytest.mark.parametrize("text, kw, expected", [
    ("g(a=1)", {"allow_keywords": False}, "Built-in 'numpy.full' does not support keyword arguments"),
    ("g(1, 2, a=1)", {"allow_keywords": False, "max_positional": 1, "keyword_error": "own keyword text"},
     "own keyword text"),
    ("g(1)", {"max_positional": 0}, "Built-in 'numpy.full' expects at most 0 positional argument(s), got 1"),
    ("g(1, 2)", {"max_positional": 1, "positional_count_error": ""},
     "Built-in 'numpy.full' expects at most 1 positional argument(s), got 2"),
    ("g(z=1, b=2)", {},
     "Built-in 'numpy.full' got unexpected keyword argument 'b'. Only 'dtype', 'fill_value', and 'shape' are "
     "supported."),
    ("g(1, shape=2)", {}, "Built-in 'numpy.full' got multiple values for argument 'shape'"),
    ("g(dtype=1)", {"required_params": {"shape"}}, "Built-in 'numpy.full' missing required argument: 'shape'"),
    ("g(1)", {"required_params": {"nosuch"}}, "Built-in 'numpy.full' missing required argument: 'nosuch'"),
    # Several missing: the first in the order the caller lists them.
    ("g()", {"required_params": ["fill_value", "shape"]},
     "Built-in 'numpy.full' missing required argument: 'fill_value'"),
    ("g()", {"required_params": ("nosuch", "shape")}, "Built-in 'numpy.full' missing required argument: 'nosuch'"),
])
def test_named_binding_refusals(text, kw, expected):
    with pytest.raises(ValueError) as info:
        resolve(text, **kw)
    assert str(info.value) == f"In function 'f': {expected}"


def test_extra_positional_arguments_are_kept_but_bound_to_nothing():
    nodes, sources, positional = resolve("g(1, 2, 3, 4)")
    assert len(positional) == 4 and sources == {"shape": "pos", "fill_value": "pos", "dtype": "pos"}


@pytest.mark.parametrize("names, text", [
    ([], ""), (["a"], "'a'"), (["a", "b"], "'a' and 'b'"), (["a", "b", "c"], "'a', 'b', and 'c'"),
])
def test_allowed_keyword_names(names, text):
    assert _format_allowed_keyword_names(names) == text


def test_name_in_scope_covers_parameters_and_visible_variables_and_never_fails():
    from kestrix.interpreter.expressions.call_compilers import check_name_exists_in_scope

    ctx = make_context({"a": INT})
    ctx.current_scope.define("v", 1, INT)
    ctx.push_scope("if")
    assert check_name_exists_in_scope("a", ctx)
    assert check_name_exists_in_scope("v", ctx)
    for name in ["w", "", "a.b", None, 3, b"a"]:
        assert check_name_exists_in_scope(name, ctx) is False


def test_binding_refuses_keywords_that_are_no_mapping():
    ctx = make_context({"a": INT})
    node = call("g(a)")
    with pytest.raises(TypeError, match="keyword_nodes must map keyword names to value nodes"):
        bind_arguments([ParamSpec("p", INT)], list(node.args), [("p", node.args[0])],
                       lambda n: compile_expression(n, ctx), ctx, "f", None, None, node)
    assert records(ctx) == []
