"""The chains and list entry points called directly, with a recording register_function."""

import ast

import pytest

from kestrix.interpreter import generated_eq as geq
from kestrix.interpreter import generated_hash as gh
from kestrix.interpreter.control_flow_context import ControlFlowContext
from kestrix.program import Program

from . import models as m


class Recorder:
    """A program whose register_function records the base names it is handed."""

    def __init__(self, *classes, fail_on=None, error=ValueError):
        self.prog = Program()
        self.prog._dataclass_registry.add_dataclasses(list(classes))
        self.names = []
        self.fail_on = fail_on
        self.error = error
        self.raised = []
        # For each registration, the list helpers its module held then.
        self.bound = []

    def register(self, func, base_name):
        if base_name == self.fail_on:
            self.raised.append(self.error("boom"))
            raise self.raised[-1]
        self.names.append(base_name)
        self.bound.append({n for n in func.__globals__ if n.startswith(("_kx_eq_list", "_kx_hash_list"))})
        self.prog._register_generated(func, base_name)

    def ctx(self, register=True):
        return ControlFlowContext({}, 0, {"inputs": [], "outputs": []}, self.prog._dataclass_registry, "caller",
                                  self.prog._constant_registry, ["x == y"], "model.py", None,
                                  self.prog._function_registry, None, self.register if register else None)


NODE = ast.parse("x == y").body[0].value


def test_want_list_and_a_second_identical_request():
    r = Recorder(m.Point)
    ctx = r.ctx()
    assert geq._ensure_functions("Point", ctx, NODE, want_list=False) == "_kx_eq_list__Point"
    assert r.names == ["_kx_eq__Point", "_kx_eq_list__Point"]
    assert geq._ensure_functions("Point", ctx, NODE, want_list=False) == "_kx_eq_list__Point"
    assert geq._ensure_functions("Point", ctx, NODE, want_list=None) == "_kx_eq__Point"
    assert r.names == ["_kx_eq__Point", "_kx_eq_list__Point"]


def test_overlapping_chains_register_only_what_is_new():
    r = Recorder(m.Tagged)
    ctx = r.ctx()
    geq._ensure_functions("Point", ctx, NODE, want_list=None)
    geq._ensure_functions("Tagged", ctx, NODE, want_list=None)
    assert r.names == ["_kx_eq__Point", "_kx_eq__Tagged", "_kx_eq_list__Point", "_kx_eq_list2__int"]


def test_nested_list_entry_point():
    r = Recorder(m.Leaf)
    ctx = r.ctx()
    assert geq._ensure_nested_list_fn(("int", 3, False, None), ctx, NODE) == "_kx_eq_list3__int"
    assert r.names == ["_kx_eq_list2__int", "_kx_eq_list3__int"]
    assert geq._ensure_nested_list_fn(("int", 3, False, None), ctx, NODE) == "_kx_eq_list3__int"
    assert geq._ensure_nested_list_fn(("Leaf", 2, True, "Leaf"), ctx, NODE) == "_kx_eq_list2_opt__Leaf"
    # the class chain first; the flat helper waits until the level-2 body compiles
    assert r.names[2:] == ["_kx_eq__Leaf", "_kx_eq_list2_opt__Leaf"]


def test_hash_list_entry_points():
    r = Recorder(m.Leaf)
    ctx = r.ctx()
    assert gh._ensure_prim_list_fn("int", 1, ctx, None) == "_kx_hash_list1__int"
    assert gh._ensure_prim_nested_fn(("int", 3, False, None), ctx, NODE) == "_kx_hash_list3__int"
    assert r.names == ["_kx_hash_list1__int", "_kx_hash_list2__int", "_kx_hash_list3__int"]
    assert gh._ensure_nested_list_fn(("Leaf", 2, False, "Leaf"), ctx, NODE) == "_kx_hash_list2__Leaf"
    assert r.names[3:] == ["_kx_hash__Leaf", "_kx_hash_list__Leaf", "_kx_hash_list2__Leaf"]
    assert gh._ensure_hash_functions("Leaf", ctx, NODE, want_list=True) == "_kx_hash_list_opt__Leaf"
    assert r.names[6:] == ["_kx_hash_list_opt__Leaf"]


def test_hash_registration_order_of_fields():
    r = Recorder(m.Tagged)
    ctx = r.ctx()
    assert gh._ensure_hash_functions("Tagged", ctx, NODE, want_list=None) == "_kx_hash__Tagged"
    assert r.names == ["_kx_hash__Tagged", "_kx_hash_list__Point", "_kx_hash_list1__int", "_kx_hash_list2__int",
                       "_kx_hash__Point"]


class Limit(ValueError):
    """A class of the caller's own, derived from ValueError."""


def test_a_nested_list_helper_is_registered_before_the_next_level_is_made():
    r = Recorder(m.Leaf)
    assert geq._ensure_nested_list_fn(("int", 3, False, None), r.ctx(), NODE) == "_kx_eq_list3__int"
    assert r.names == ["_kx_eq_list2__int", "_kx_eq_list3__int"]
    assert r.bound == [{"_kx_eq_list2__int"}, {"_kx_eq_list2__int", "_kx_eq_list3__int"}]


EQ_CHAIN = "Cannot compare 'Tagged' with ==/!= (generated equality): "
HASH_CHAIN = "Cannot compile deep_hash for 'Tagged' (generated hash): "
NESTED = "Cannot compare nested lists of 'int' with ==/!=: "

# A chain or entry point, the registration that fails in it, what is
# registered before, and the refusal's message before the error's text (None:
# the entry point catches nothing).
FAILED_REGISTRATIONS = {
    "equality chain": (lambda ctx: geq._ensure_functions("Tagged", ctx, NODE, want_list=None), "_kx_eq_list__Point",
                       ["_kx_eq__Tagged"], EQ_CHAIN),
    "equality of nested lists": (lambda ctx: geq._ensure_nested_list_fn(("int", 3, False, None), ctx, NODE),
                                 "_kx_eq_list3__int", ["_kx_eq_list2__int"], NESTED),
    "hash chain": (lambda ctx: gh._ensure_hash_functions("Tagged", ctx, NODE, want_list=None), "_kx_hash_list1__int",
                   ["_kx_hash__Tagged", "_kx_hash_list__Point"], HASH_CHAIN),
    "hash of nested lists": (lambda ctx: gh._ensure_prim_nested_fn(("int", 3, False, None), ctx, NODE),
                             "_kx_hash_list2__int", ["_kx_hash_list1__int"], None),
}


@pytest.mark.parametrize("error", [ValueError, Limit, TypeError], ids=lambda e: e.__name__)
@pytest.mark.parametrize("entry", list(FAILED_REGISTRATIONS))
def test_what_a_registration_raises(entry, error):
    call, fail_on, registered, refusal = FAILED_REGISTRATIONS[entry]
    r = Recorder(m.Tagged, fail_on=fail_on, error=error)
    try:
        with pytest.raises(BaseException) as info:
            call(r.ctx())
        (raised,) = r.raised
        if refusal is None or not issubclass(error, ValueError):
            assert info.value is raised
        else:
            # A ValueError, of a subclass too, becomes the refusal of the
            # comparison, with the caught error as its cause.
            assert type(info.value) is ValueError
            assert str(info.value) == f"In function 'caller' (model.py), line 1: {refusal}boom\n  Line 1: x == y"
            assert info.value.__cause__ is raised and info.value.__context__ is raised
    finally:
        # The error's frames hold the context, which holds the recorder: a
        # cycle through the core that the collector cannot see.
        r.raised.clear()
    assert r.names == registered


def test_a_failed_registration_rolls_the_run_back():
    r = Recorder(m.Tagged, fail_on="_kx_eq_list__Point")
    ctx = r.ctx()
    with pytest.raises(ValueError, match="boom"):
        geq._ensure_functions("Tagged", ctx, NODE, want_list=None)
    r.raised.clear()
    assert r.names == ["_kx_eq__Tagged"]
    module = r.prog._dataclass_registry._generated_eq_module
    # the registered function and the classes its annotations name stay; the rest is gone
    assert [n for n in vars(module) if n.startswith("_kx_eq__") or n.startswith("_kx_eq_list")] == ["_kx_eq__Tagged"]
    assert module.Tagged is m.Tagged
    # a later request makes and registers afresh what was rolled back
    r.fail_on = None
    geq._ensure_functions("Tagged", ctx, NODE, want_list=None)
    assert r.names == ["_kx_eq__Tagged", "_kx_eq_list__Point", "_kx_eq_list2__int", "_kx_eq__Point"]


def test_hash_chain_meeting_eq_without_hash_registers_nothing():
    @m.dataclass
    class Pair:
        a: m.Point
        b: m.Plain

    r = Recorder(Pair)
    with pytest.raises(ValueError, match="^In function 'caller' \\(model.py\\), line 1: Cannot compile deep_hash for "
                                         "'Pair' \\(generated hash\\): 'Plain' defines __eq__ but no __hash__"):
        gh._ensure_hash_functions("Pair", r.ctx(), NODE, want_list=None)
    assert r.names == []


@pytest.mark.parametrize("call, text", [
    (lambda ctx: geq._ensure_functions("Point", ctx, NODE, want_list=None),
     "Cannot compare with ==/!= here: ==/!= between user objects or nested lists requires a Program compilation "
     "context."),
    (lambda ctx: geq._ensure_nested_list_fn(("int", 2, False, None), ctx, NODE),
     "Cannot compare with ==/!= here: ==/!= between user objects or nested lists requires a Program compilation "
     "context."),
    (lambda ctx: gh._ensure_prim_list_fn("int", 1, ctx, NODE),
     "Cannot compile deep_hash here: deep_hash requires a Program compilation context."),
    (lambda ctx: gh._ensure_hash_functions("Point", ctx, NODE, want_list=None),
     "Cannot compile deep_hash here: deep_hash requires a Program compilation context."),
])
def test_entry_points_without_register_function(call, text):
    r = Recorder(m.Point)
    with pytest.raises(ValueError) as info:
        call(r.ctx(register=False))
    assert str(info.value).splitlines()[0] == "In function 'caller' (model.py), line 1: " + text


def test_unregistered_class_is_wrapped():
    r = Recorder(m.Point)
    with pytest.raises(ValueError) as info:
        geq._ensure_functions("Ghost", r.ctx(), NODE, want_list=None)
    assert str(info.value).splitlines()[0] == (
        "In function 'caller' (model.py), line 1: Cannot compare 'Ghost' with ==/!= (generated equality): Class "
        "'Ghost' is not registered")


def test_comparison_hook_reads_partial_type_records_with_defaults():
    r = Recorder(m.Point)
    ctx = r.ctx()
    point = {"eo_runtime_type": "Object", "instance_type": "Point"}
    for temp in (ctx.get_temp(), ctx.get_temp()):
        ctx.temp_types[temp] = {**point, "list_level": 0, "eo_can_be_none": False}
    assert len(geq.compile_object_equality(NODE, ast.Eq(), 0, 1, point, point, ctx)) == 1
    assert r.names == ["_kx_eq__Point"]
    # no runtime type: no object, so the generic comparison
    assert geq.compile_object_equality(NODE, ast.Eq(), 0, 1, {}, {"instance_type": "Point"}, ctx) is None


def test_want_list_may_also_be_passed_by_position():
    r = Recorder(m.Point)
    ctx = r.ctx()
    assert geq._ensure_functions("Point", ctx, NODE, True) == "_kx_eq_list_opt__Point"
    assert gh._ensure_hash_functions("Point", ctx, NODE, None) == "_kx_hash__Point"
    assert r.names == ["_kx_eq__Point", "_kx_eq_list_opt__Point", "_kx_hash__Point"]


def test_deep_hash_called_directly_shows_the_mixing_record_to_the_label_hook():
    from kestrix.interpreter.expression_compiler import compile_expression

    r = Recorder(m.Point)
    ctx = ControlFlowContext({"n": 0, "p": 1}, 2, {"inputs": [], "outputs": []}, r.prog._dataclass_registry,
                             "caller", r.prog._constant_registry, ["deep_hash(n)"], "model.py", None,
                             r.prog._function_registry, None, r.register)
    ctx.temp_types[0] = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
    ctx.temp_types[1] = {"eo_runtime_type": "Object", "instance_type": "Point", "list_level": 0,
                         "eo_can_be_none": False}
    seen = []

    def compile_expr(node):
        return compile_expression(node, ctx)

    call = ast.parse("deep_hash(n)").body[0].value
    result = gh.compile_deep_hash_call(call, compile_expr, ctx.get_temp, None, ctx.temp_types, seen.append,
                                       ctx.func_name, ctx.source_lines, ctx.filename, ctx)
    assert [(rec["op"], rec["result_temps"]) for rec in seen] == [("CALL_BI", result)]
    assert gh._emit_mix_of_temp(0, "Float", call, compile_expr, ctx.get_temp, None, ctx.temp_types, seen.append,
                                ctx) == [seen[-1]["result_temps"][0]]
    assert r.prog._constant_registry.string_constants[seen[-1]["builtin_method_name_index"]] == (
        "KX!kestrix.hash_mix_float")
    # a generated function's CALL is not a built-in record: the hook is not shown it
    object_call = ast.parse("deep_hash(p)").body[0].value
    assert len(gh.compile_deep_hash_call(object_call, compile_expr, None, None, None, seen.append, None, None, None,
                                         ctx)) == 1
    assert len(seen) == 2 and r.names == ["_kx_hash__Point"]
