"""`==`/`!=` between user objects and `deep_hash(x)` compile to calls of generated functions;
what each request registers, in which order, and every refusal with its exact text."""

import inspect

import pytest

from . import models as m
from .harness import Session, message

EQ_NEEDS_PROGRAM = ("Cannot compare with ==/!= here: ==/!= between user objects or nested lists requires a Program "
                    "compilation context.")


@pytest.fixture
def s():
    return Session()


# ---- == and != ------------------------------------------------------------------------------------------


def test_eq_calls_the_class_function(s):
    assert s.compile_only(m.eq_points) == [("CALL", "_kx_eq__Point$o_Point$o_Point", [0, 1], [2])]
    assert s.generated() == ["_kx_eq__Point"]
    assert s.temp_types[2]["eo_runtime_type"] == "Bool"


def test_ne_negates_the_call(s):
    assert s.compile_only(m.ne_points) == [("CALL", "_kx_eq__Point$o_Point$o_Point", [0, 1], [2]), ("NOT", 2, 3)]
    assert {k: s.temp_types[3][k] for k in ("eo_runtime_type", "list_level")} == {"eo_runtime_type": "Bool",
                                                                                "list_level": 0}


def test_registration_order_of_a_chain(s):
    s.compile_only(m.eq_wallets)
    assert s.generated() == ["_kx_eq__Wallet", "_kx_eq_list__Money", "_kx_eq_list2_opt__Point",
                             "_kx_eq_list2__bool", "_kx_eq_list3__bool", "_kx_eq__Point", "_kx_eq__Money"]
    module = s.eq_module()
    assert module.Wallet is m.Wallet and module.Money is m.Money and module.Point is m.Point
    assert inspect.getsource(module._kx_eq__Money) == (
        'def _kx_eq__Money(a: "Money", b: "Money") -> bool:\n    return a.__eq__(b)\n')


def test_cycle_reaching_class_gets_body_then_wrapper(s):
    assert s.compile_only(m.eq_nodes) == [("CALL", "_kx_eq__Node$o_Node$o_Node", [0, 1], [2])]
    assert s.generated() == ["_kx_eq_body__Node", "_kx_eq__Node"]


@pytest.mark.parametrize("func, callee, generated", [
    (m.eq_point_lists, "_kx_eq_list__Point$l1_Point$l1_Point", ["_kx_eq__Point", "_kx_eq_list__Point"]),
    (m.eq_opt_point_lists, "_kx_eq_list_opt__Point$o_l1_Point$o_l1_Point", ["_kx_eq__Point", "_kx_eq_list_opt__Point"]),
    # element noneabilities that differ compare through the noneable helper
    (m.eq_mixed_point_lists, "_kx_eq_list_opt__Point$o_l1_Point$o_l1_Point",
     ["_kx_eq__Point", "_kx_eq_list_opt__Point"]),
    (m.eq_mixed_leaf_grids, "_kx_eq_list2_opt__Leaf$o_l2_Leaf$o_l2_Leaf", ["_kx_eq__Leaf", "_kx_eq_list2_opt__Leaf"]),
    (m.eq_grids, "_kx_eq_list2__int$l2_Int$l2_Int", ["_kx_eq_list2__int"]),
    (m.eq_deep, "_kx_eq__Deep$o_Deep$o_Deep", ["_kx_eq__Deep", "_kx_eq_list2__Leaf", "_kx_eq_list3__Leaf",
                                               "_kx_eq__Leaf"]),
])
def test_lists_call_their_helpers(s, func, callee, generated):
    assert s.compile_only(func) == [("CALL", callee, [0, 1], [2])]
    assert s.generated() == generated


@pytest.mark.parametrize("func, op", [
    (m.eq_int_float_grids, "EQ"), (m.eq_int_lists, "EQ"), (m.eq_handles, "EQ"),
])
def test_generic_comparisons(s, func, op):
    assert s.compile_only(func) == [(op, 0, 1, 2)]
    assert s.generated() == []


def test_identity_classes_need_no_program_context(s):
    assert s.compile_only(m.eq_handles, register=False) == [("EQ", 0, 1, 2)]


def test_second_comparison_only_emits_the_call(s):
    rows = s.compile_only(m.twice)
    calls = [r for r in rows if r[0] == "CALL"]
    assert [c[1] for c in calls] == ["_kx_eq__Point$o_Point$o_Point"] * 2
    assert s.generated() == ["_kx_eq__Point"]


@pytest.mark.parametrize("func", [m.eq_points, m.eq_point_lists, m.eq_grids, m.eq_mixed_point_lists])
def test_without_register_function_nothing_is_compared_by_reference(s, func):
    assert message(s.error(func, register=False)) == EQ_NEEDS_PROGRAM


REFUSALS = [
    (m.eq_money_none, "'Money' defines __eq__, whose 'other' is non-nullable \u2014 comparing against a None literal "
     "would invoke it with None in CPython. Use 'is None' / 'is not None' instead"),
    (m.eq_none_money, "'Money' defines __eq__, whose 'other' is non-nullable \u2014 comparing against a None literal "
     "would invoke it with None in CPython. Use 'is None' / 'is not None' instead"),
    (m.eq_point_money, "'Money' defines __eq__ and cannot be compared to a different class ('Point'): CPython would "
     "invoke the user method with a foreign-class operand"),
    (m.eq_opt_money, "'Money' defines __eq__, whose parameters are non-nullable \u2014 but an operand here is "
     "Optional. Restructure so both operands are statically non-optional (e.g. guard with 'is None' and iterate with "
     "while/locals), or compare identities with 'is'"),
    (m.eq_money_opt, "'Money' defines __eq__, whose parameters are non-nullable \u2014 but an operand here is "
     "Optional. Restructure so both operands are statically non-optional (e.g. guard with 'is None' and iterate with "
     "while/locals), or compare identities with 'is'"),
    (m.eq_money_lists, "list['Money | None'] cannot be compared: 'Money' defines __eq__, whose parameters are "
     "non-nullable. Use non-nullable elements"),
    (m.eq_money_grids, "nested list of 'Money | None' cannot be compared: 'Money' defines __eq__, whose parameters "
     "are non-nullable. Use non-nullable elements"),
]


@pytest.mark.parametrize("func, text", REFUSALS, ids=[f.__name__ for f, _ in REFUSALS])
def test_comparison_refusals(s, func, text):
    err = s.error(func)
    assert message(err) == "Cannot compare with ==/!= here: " + text + "."
    assert s.generated() == []
    assert not hasattr(s.registry, "_generated_eq_module")


CHAIN_REFUSALS = [
    (m.eq_array_field, "Cannot compare 'ArrayField' with ==/!= (generated equality): field 'ArrayField.data' is an "
     "ndarray (not comparable with ==/!=); mark it dataclasses.field(compare=False) to exclude it from equality"),
    (m.eq_array_list_field, "Cannot compare 'ArrayListField' with ==/!= (generated equality): field "
     "'ArrayListField.data' is a list of ndarrays (not comparable with ==/!=); mark it "
     "dataclasses.field(compare=False) to exclude it from equality"),
    # the refused class is reached from the root; the root names the request
    (m.eq_uses, "Cannot compare 'Uses' with ==/!= (generated equality): field 'GenField.rng' has built-in object type "
     "'KX!Generator', which generated equality does not support; mark it dataclasses.field(compare=False) to exclude "
     "it from equality"),
    (m.eq_opt_money_holder, "Cannot compare 'OptMoney' with ==/!= (generated equality): field 'OptMoney.m' is "
     "Optional['Money'] and 'Money' defines __eq__, whose parameters are non-nullable; make the field non-nullable "
     "or mark it dataclasses.field(compare=False)"),
]


@pytest.mark.parametrize("func, text", CHAIN_REFUSALS, ids=[f.__name__ for f, _ in CHAIN_REFUSALS])
def test_chain_refusals(s, func, text):
    err = s.error(func)
    assert message(err) == text
    assert isinstance(err.__cause__, ValueError) and text.endswith(str(err.__cause__))
    assert str(err).splitlines()[1:] == [f"  Line 1: {inspect.getsource(func).splitlines()[0]}",
                                         "  Line 2:     return a == b"]
    assert s.generated() == []


def own_names(module):
    return sorted(n for n in vars(module) if not n.startswith("__"))


def test_a_failed_chain_leaves_nothing_bound(s):
    # Mixed is rendered and Point executed before GenField is refused
    assert message(s.error(m.eq_mixed)).startswith("Cannot compare 'Mixed' with ==/!= (generated equality): field "
                                                   "'GenField.rng'")
    assert own_names(s.eq_module()) == ["_kx_eq_guard_enter", "_kx_eq_guard_leave"]
    assert s.generated() == []
    # a later valid request generates and registers afresh what the failed one had executed
    assert s.compile_only(m.eq_points) == [("CALL", "_kx_eq__Point$o_Point$o_Point", [0, 1], [2])]
    assert s.generated() == ["_kx_eq__Point"]
    assert own_names(s.eq_module()) == ["Point", "_kx_eq__Point", "_kx_eq_guard_enter", "_kx_eq_guard_leave"]


def test_a_failed_hash_chain_leaves_nothing_bound(s):
    assert message(s.error(m.hash_mixed)).startswith(
        "Cannot compile deep_hash for 'Mixed' (generated hash): field 'GenField.rng'")
    assert own_names(s.hash_module()) == ["_kx_eq_guard_enter", "_kx_eq_guard_leave", "_kx_hash_mix",
                                          "_kx_hash_mix_float"]
    assert s.compile_only(m.hash_point) == [("CALL", "_kx_hash__Point$o_Point", [0], [1])]
    assert s.generated() == ["_kx_hash__Point"]


@pytest.mark.parametrize("func, prefix", [
    (m.eq_sneaky, "Cannot compare '{}' with ==/!= (generated equality): "),
    (m.hash_sneaky, "Cannot compile deep_hash for '{}' (generated hash): "),
])
def test_crafted_class_name_is_never_executed(s, func, prefix):
    name = m.Sneaky.__name__
    err = s.error(func)
    assert str(err).split(": ", 1)[1].startswith(
        prefix.format(name) + f"class name '{name}' is not a Python identifier; generated equality and hashing "
        "need class names that are identifiers and not keywords")
    assert s.generated() == []
    module = s.eq_module() if func is m.eq_sneaky else s.hash_module()
    assert not [n for n in vars(module) if n.startswith("_kx_") and "guard" not in n and "mix" not in n]


# ---- membership -------------------------------------------------------------------------------------------


@pytest.mark.parametrize("func, shown, cls", [
    (m.point_in, "list[Object(Point)]", "Point"),
    (m.money_not_in, "list[Object(Money)]", "Money"),
])
def test_membership_over_value_comparing_classes_is_refused(s, func, shown, cls):
    assert message(s.error(func)) == (
        f"'in' / 'not in' over {shown} is not supported: '{cls}' compares by value (==), which CPython uses for "
        "membership, while the compiled test compares references. Compare with == in a loop instead")


@pytest.mark.parametrize("func, op", [(m.handle_in, "LIST_CONTAINS"), (m.color_in, "LIST_CONTAINS")])
def test_membership_by_identity_stays(s, func, op):
    assert s.compile_only(func) == [(op, 0, 1, 2)]


# ---- deep_hash -----------------------------------------------------------------------------------------------


@pytest.mark.parametrize("func, builtin", [
    (m.hash_int, "KX!kestrix.hash_mix"), (m.hash_bool, "KX!kestrix.hash_mix"),
    (m.hash_float, "KX!kestrix.hash_mix_float"),
])
def test_primitive_scalars_mix_on_the_spot(s, func, builtin):
    assert s.compile_only(func) == [("LOAD_CONST", 0, 1), ("CALL_BI", builtin, [1, 0], [2])]
    assert s.temp_types[2]["eo_runtime_type"] == "Int"
    assert s.generated() == []


@pytest.mark.parametrize("func, callee, generated", [
    (m.hash_point, "_kx_hash__Point$o_Point", ["_kx_hash__Point"]),
    (m.hash_opt_point, "_kx_hash__Point$o_Point", ["_kx_hash__Point"]),
    (m.hash_money, "_kx_hash__Money$Money", ["_kx_hash__Money"]),
    (m.hash_node, "_kx_hash__Node$o_Node", ["_kx_hash_body__Node", "_kx_hash__Node"]),
    (m.hash_points, "_kx_hash_list__Point$l1_Point", ["_kx_hash__Point", "_kx_hash_list__Point"]),
    (m.hash_opt_points, "_kx_hash_list_opt__Point$o_l1_Point", ["_kx_hash__Point", "_kx_hash_list_opt__Point"]),
    (m.hash_floats, "_kx_hash_list1__float$l1_Float", ["_kx_hash_list1__float"]),
    (m.hash_int_cube, "_kx_hash_list3__int$l3_Int", ["_kx_hash_list1__int", "_kx_hash_list2__int",
                                                     "_kx_hash_list3__int"]),
    (m.hash_leaf_grid, "_kx_hash_list2_opt__Leaf$o_l2_Leaf", ["_kx_hash__Leaf", "_kx_hash_list_opt__Leaf",
                                                              "_kx_hash_list2_opt__Leaf"]),
    (m.hash_wallet, "_kx_hash__Wallet$o_Wallet", [
        "_kx_hash__Wallet", "_kx_hash_list__Money", "_kx_hash_list_opt__Point", "_kx_hash_list2_opt__Point",
        "_kx_hash_list1__float", "_kx_hash_list1__bool", "_kx_hash_list2__bool", "_kx_hash_list3__bool",
        "_kx_hash__Point", "_kx_hash__Money"]),
])
def test_deep_hash_calls_generated_functions(s, func, callee, generated):
    assert s.compile_only(func) == [("CALL", callee, [0], [1])]
    assert s.temp_types[1]["eo_runtime_type"] == "Int"
    assert s.generated() == generated


def test_second_deep_hash_only_emits_the_call(s):
    assert s.compile_only(m.hash_twice) == [("CALL", "_kx_hash__Point$o_Point", [0], [2]),
                                            ("CALL", "_kx_hash__Point$o_Point", [1], [3]), ("ADD", 2, 3, 4)]
    assert s.generated() == ["_kx_hash__Point"]


def test_helpers_are_shared_between_a_field_and_a_list_operand(s):
    s.compile_only(m.hash_tagged)
    before = s.generated()
    assert "_kx_hash_list1__int" in before
    s.compile_only(m.hash_int_cube)
    assert s.generated() == before + ["_kx_hash_list3__int"]


UNSUPPORTED = ("Cannot compile deep_hash here: unsupported operand type for deep_hash \u2014 supported: user dataclass "
               "instances, int/bool/float, and (nested) lists of these.")

HASH_REFUSALS = [
    (m.hash_keyword, "Cannot compile deep_hash here: deep_hash does not support keyword arguments."),
    (m.hash_two, "Cannot compile deep_hash here: deep_hash expects exactly 1 argument, got 2."),
    (m.hash_nothing, "Cannot compile deep_hash here: deep_hash expects exactly 1 argument, got 0."),
    (m.hash_opt_money, "Cannot compile deep_hash here: 'Money' defines __eq__/__hash__, whose parameters are "
     "non-nullable \u2014 but the operand here is Optional. Guard with 'is None' first."),
    (m.hash_opt_money_list, "Cannot compile deep_hash here: list['Money | None'] cannot be hashed: 'Money' defines "
     "__eq__/__hash__, whose parameters are non-nullable. Use non-nullable elements."),
    (m.hash_opt_money_grid, "Cannot compile deep_hash here: nested list of 'Money | None' cannot be hashed: 'Money' "
     "defines __eq__/__hash__, whose parameters are non-nullable. Use non-nullable elements."),
    (m.hash_color, UNSUPPORTED), (m.hash_colors, UNSUPPORTED), (m.hash_array, UNSUPPORTED),
    (m.hash_none, UNSUPPORTED), (m.hash_empty_list, UNSUPPORTED),
    (m.hash_plain, "Cannot compile deep_hash for 'Plain' (generated hash): 'Plain' defines __eq__ but no __hash__ "
     "\u2014 a generated field-wise hash could disagree with the user equality. Define: def __hash__(self) -> int "
     "(consistent with __eq__)"),
    (m.hash_array_field, "Cannot compile deep_hash for 'ArrayField' (generated hash): field 'ArrayField.data' is an "
     "ndarray (excluded from generated equality and hashing); mark it dataclasses.field(compare=False)"),
]


@pytest.mark.parametrize("func, text", HASH_REFUSALS, ids=[f.__name__ for f, _ in HASH_REFUSALS])
def test_deep_hash_refusals(s, func, text):
    assert message(s.error(func)) == text
    assert s.generated() == []


def test_deep_hash_requires_a_program_context(s):
    assert message(s.error(m.hash_int, register=False)) == (
        "Cannot compile deep_hash here: deep_hash requires a Program compilation context.")


def test_user_methods_of_a_cycle_reaching_class_are_guarded(s):
    assert s.compile_only(m.eq_rings) == [("CALL", "_kx_eq__Ring$Ring$Ring", [0, 1], [2])]
    assert s.compile_only(m.hash_ring) == [("CALL", "_kx_hash__Ring$Ring", [0], [1])]
    assert s.generated() == ["_kx_eq__Ring", "_kx_hash__Ring"]
    assert inspect.getsource(s.eq_module()._kx_eq__Ring) == (
        'def _kx_eq__Ring(a: "Ring", b: "Ring") -> bool:\n    _kx_eq_guard_enter()\n    result = a.__eq__(b)\n'
        "    _kx_eq_guard_leave()\n    return result\n")
    assert inspect.getsource(s.hash_module()._kx_hash__Ring) == (
        'def _kx_hash__Ring(a: "Ring") -> int:\n    _kx_eq_guard_enter()\n    result = a.__hash__()\n'
        "    _kx_eq_guard_leave()\n    return result\n")
