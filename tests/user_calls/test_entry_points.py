"""The host-facing entry points of the user-call modules, called directly."""

import ast

import pytest

from kestrix.interpreter.argument_binder import ParamSpec
from kestrix.interpreter.constant_registry import ConstantRegistry
from kestrix.interpreter.control_flow_context import ControlFlowContext
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.expressions import call_compilers, dunder_calls, world_boundary
from kestrix.interpreter.function_registry import FunctionRegistry

from context.registries import FLOAT, INT, obj
from . import models_world as mw


def call(text: str) -> ast.Call:
    return ast.parse(text, mode="eval").body


def world_ctx(func=mw.fused_clone):
    classes = DataclassRegistry()
    classes.add_dataclasses([mw.Sim, mw.State, mw.Bundle, mw.Holder, mw.Frozen])
    return ControlFlowContext({}, 0, {"inputs": [], "outputs": [], "validated_defaults": []}, classes, "f",
                              ConstantRegistry(), None, None, func, FunctionRegistry(), None)


def test_fusion_rewrites_the_callers_containers():
    ctx = world_ctx()
    node = call("w.take(clone(s), n=clone(k))")
    positional, keywords = list(node.args), {kw.arg: kw.value for kw in node.keywords}
    params = [ParamSpec("s", obj("State")), ParamSpec("n", INT)]
    cloned, node_by_param = world_boundary.fuse_world_clone_args(params, positional, keywords, ctx)
    assert cloned == {"s", "n"}
    assert isinstance(positional[0], ast.Name) and positional[0].id == "s"
    assert keywords["n"].id == "k"
    assert node_by_param == {"s": positional[0], "n": keywords["n"]}


def test_only_the_modelling_clone_is_a_clone_call():
    ctx = world_ctx()
    assert world_boundary._is_clone_call(call("clone(x)"), ctx)
    assert world_boundary._is_clone_call(call("km.clone(x)"), ctx)
    assert not world_boundary._is_clone_call(call("clone(x, y)"), ctx)
    assert not world_boundary._is_clone_call(call("copy_of(x)"), ctx)
    assert not world_boundary._is_clone_call(call("a.b.clone(x)"), ctx)
    assert not world_boundary._is_clone_call(ast.parse("x", mode="eval").body, ctx)


@pytest.mark.parametrize("param, text", [
    (obj("State"), "None"),   # the literal None, whatever the type
    (FLOAT, "x"),
    (obj("KX!NDArray"), "a"),
    (obj("Frozen"), "f"),
    (obj("Bundle"), "b"),
    ({**FLOAT, "list_level": 1, "is_const": True}, "xs"),
])
def test_admitted_arguments(param, text):
    ctx = world_ctx()
    world_boundary.check_world_boundary_args([ParamSpec("p", param)], set(), {"p": call(f"g({text})").args[0]},
                                             ctx, None, "world method 'Sim.m'")


def test_a_parameter_left_to_its_default_is_not_judged():
    world_boundary.check_world_boundary_args([ParamSpec("p", obj("State"))], set(), {}, world_ctx(), None,
                                             "world method 'Sim.m'")


def test_a_scalar_of_another_kind_is_refused_by_its_type():
    union = {"eo_runtime_type": "Union", "instance_type": "", "list_level": 0, "eo_can_be_none": False,
             "eo_union_members": [INT, FLOAT]}
    with pytest.raises(ValueError, match=r"Argument 'p' of world method 'Sim.m' has type .* which cannot cross"):
        world_boundary.check_world_boundary_args([ParamSpec("p", union)], set(), {"p": call("g(1)").args[0]},
                                                 world_ctx(), None, "world method 'Sim.m'")


def test_return_types_of_an_unregistered_method_are_admitted():
    world_boundary.check_world_return_types("Sim.nosuch", world_ctx(), None)


def test_union_members_are_matched_by_exact_token():
    members = [INT, FLOAT]
    assert call_compilers._match_union_member(members, FLOAT) is members[1]
    assert call_compilers._match_union_member(members, {**INT, "eo_runtime_type": "Bool"}) is None


def test_base_call_shapes():
    ctx = world_ctx()
    assert call_compilers.match_base_method_call(call("super().m(1)"), ctx) == ("m", False)
    assert call_compilers.match_base_method_call(call("super(C, self).m()"), ctx) == ("m", False)
    # No `self` parameter: the explicit form is not recognised.
    assert call_compilers.match_base_method_call(call("Base.m(self)"), ctx) is None
    assert call_compilers.match_base_method_call(call("f()"), ctx) is None
    assert call_compilers._enclosing_class(ctx) is None


@pytest.mark.parametrize("entry, args", [
    (call_compilers.compile_method_call, (lambda n: [],)),
    (call_compilers.compile_function_call, ("f", lambda n: [])),
    (call_compilers.match_base_method_call, ()),
])
def test_entry_points_refuse_a_node_that_is_no_call(entry, args):
    with pytest.raises(TypeError, match=r"expects an ast.Call node, got Name"):
        entry(ast.parse("x", mode="eval").body, *args, world_ctx())


def test_user_dunder_class_on_types_that_never_qualify():
    ctx = world_ctx()
    assert dunder_calls.user_dunder_class(INT, ctx, "__len__") is None
    assert dunder_calls.user_dunder_class(obj("KX!NDArray"), ctx, "__getitem__") is None
    assert dunder_calls.user_dunder_class(obj("State", 1), ctx, "__getitem__") is None
    assert dunder_calls.user_dunder_class(obj("State"), ctx, "__getitem__") is None


# ---- the helpers of the container and constructor roads, called on their own -------------------------------


def records_of(ctx) -> list[dict]:
    return [{k: v for k, v in i.items() if k != "operand_list"} for b in ctx.blocks for i in b.instructions]


def test_a_possibly_none_receiver_is_refused_by_name_and_method():
    ctx = world_ctx()
    dunder_calls._require_non_none_receiver(obj("State"), "State", "__len__", call("len(s)"), ctx)
    with pytest.raises(ValueError, match=r"^In function 'f': Cannot call __getitem__ on a possibly-None 'State'\. "
                                         r"Guard with 'is None' and use a statically non-optional value\.$"):
        dunder_calls._require_non_none_receiver(obj("State", none=True), "State", "__getitem__", None, ctx)


def test_ensure_method_asks_the_resolver_once_then_requires_the_method():
    asked = []
    ctx = world_ctx()
    ctx = ControlFlowContext({}, 0, {"inputs": [], "outputs": [], "validated_defaults": []}, ctx.dataclass_registry,
                             "f", ConstantRegistry(), None, None, None, FunctionRegistry(), asked.append)
    with pytest.raises(ValueError, match=r"^In function 'f': Cannot resolve method 'State\.__len__'$"):
        dunder_calls._ensure_method("State.__len__", ctx, None)
    assert asked == ["State.__len__"]
    ctx.function_signatures.add_function("State.__len__", None, None, None, None,
                                         {"inputs": [obj("State")], "outputs": [INT], "validated_defaults": []}, None)
    dunder_calls._ensure_method("State.__len__", ctx, None)
    assert asked == ["State.__len__"]


def test_post_init_of_a_world_class_is_refused_at_the_call():
    ctx = world_ctx()
    with pytest.raises(ValueError, match=r"^In function 'f': Cannot construct 'Sim' in compiled code: a "
                                         r"@separate_world_class with __post_init__ is not supported\.$"):
        call_compilers._emit_post_init_call(call("Sim(1)"), "Sim", 0, ctx)
    assert records_of(ctx) == []


def test_the_hand_written_road_refuses_a_const_class_before_emitting_anything():
    from . import models_constructors as mc

    classes = DataclassRegistry()
    classes.add_dataclasses([mc.FrozenHand])
    ctx = ControlFlowContext({}, 0, {"inputs": [], "outputs": [], "validated_defaults": []}, classes, "f",
                             ConstantRegistry(), None, None, None, FunctionRegistry(), None)
    with pytest.raises(ValueError, match=r"^In function 'f': Cannot construct 'FrozenHand' in compiled code: it has "
                                         r"a hand-written __init__ and is a const class\."):
        call_compilers._compile_custom_init_constructor_call(call("FrozenHand(1)"), mc.FrozenHand, "FrozenHand",
                                                             lambda n: [], ctx)
    assert records_of(ctx) == []


def test_the_gates_refusal_is_laid_out_at_its_node():
    ctx = world_ctx()
    with pytest.raises(ValueError, match=r"^In function 'f': Argument 's' of world method 'Sim\.take' is refused$"):
        world_boundary._reject(ctx, call("w.take(s)"), "Argument 's' of world method 'Sim.take' is refused")


def test_the_overload_dispatcher_reads_a_template_without_inputs_as_no_parameters():
    ctx = world_ctx()
    with pytest.raises(ValueError, match=r"^In function 'f': Method 'State\.m' expects 0 argument\(s\), got 1\.$"):
        call_compilers._compile_overloaded_method_call(call("s.m(1)"), 0, "State.m", {}, lambda n: [], ctx)
    with pytest.raises(ValueError, match=r"Internal error: overload variant 'State\.m' of 'State\.m' is not registered\."):
        call_compilers._compile_overloaded_method_call(call("s.m()"), 0, "State.m", {"outputs": []}, lambda n: [], ctx)
    with pytest.raises(TypeError, match="template must be a signature mapping"):
        call_compilers._compile_overloaded_method_call(call("s.m()"), 0, "State.m", 3, lambda n: [], ctx)
