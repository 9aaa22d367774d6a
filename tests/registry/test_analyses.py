import pytest

from kestrix.interpreter.dataclass_registry import DataclassRegistry

from . import models_analyses as ma
from .models_enums import Color


def registry(*roots, names=None):
    r = DataclassRegistry()
    r.add_dataclasses(list(roots), names)
    return r


# ---- constness and world scaffold -----------------------------------------------------

def test_no_const_class_changes_nothing():
    r = registry(ma.Loose)
    assert not r.is_class_const("Loose") and r._const_class_indices == set()
    assert "is_const" not in r.get_field_type("Loose", "xs")


def test_const_spreads_through_nested_lists_and_optionals():
    r = registry(ma.CA)
    assert [c.__name__ for c in r._classes] == ["CA", "CB", "CC"]
    assert all(r.is_class_const(n) for n in ("CA", "CB", "CC"))
    ca = r.class_fields("CA")
    assert [ft.get("is_const") for _, ft in ca] == [True, True, None, None]
    assert ca[0][1]["compare"] is True


def test_self_and_mutual_references_are_queued_once():
    r = registry(ma.SelfConst)
    assert r._const_class_indices == set(range(len(r._classes))) == {0, 1, 2}


def test_world_class_reached_from_const_becomes_const_without_bundle_refusal():
    r = registry(ma.ConstToWorld)
    assert r.is_class_const("WorldShaped") and r.is_world_class("WorldShaped")


def test_declared_const_bundle_shape_is_accepted():
    r = registry(ma.DeclaredBundleShape)
    assert r.is_class_const("DeclaredBundleShape")
    assert not r.is_class_bundle("DeclaredBundleShape")
    assert r.bundle_ineligibility_reason("DeclaredBundleShape") is None


BUNDLE_MSG = (
    "Class '{}' is a BUNDLE (every field Final, primitive/enum/ndarray only) but is reachable from a const class, "
    "which would propagate const onto it. A bundle's ndarray contents are deliberately writable, so it cannot live "
    "inside a const class. Use @const_dataclass if the contents are immutable, or hold it outside the const graph."
)
GEN_MSG = (
    "Class '{}' is const (declared with @const_dataclass, or reachable from a const class) but field '{}' holds a "
    "{}. A Generator is a mutable built-in class (drawing from it mutates its state), so it cannot be part of a "
    "const class."
)


@pytest.mark.parametrize(
    "root, message",
    [
        (ma.ConstToEmpty, BUNDLE_MSG.format("NoFields")),
        (ma.ConstGenList, GEN_MSG.format("ConstGenList", "gens", "list of Generators")),
        (ma.ConstNativeGen, GEN_MSG.format("ConstNativeGen", "g", "Generator")),
        (ma.ConstToGen, GEN_MSG.format("GenHolder", "g", "Generator")),
    ],
)
def test_const_rule_violations(root, message):
    r = DataclassRegistry()
    with pytest.raises(ValueError) as err:
        r.add_dataclasses([root])
    assert str(err.value) == message
    assert not r._constness_finalized
    with pytest.raises(ValueError) as err:
        r.is_class_const("Anything")
    assert str(err.value) == message


@pytest.mark.parametrize(
    "root, count",
    [
        (ma.Scaffold2, 2),
        (ma.ScaffoldIntFirst, 0),
        (ma.ScaffoldNoneable, 0),
        (ma.ScaffoldNoneableList, 1),
        (ma.ScaffoldConstFloats, 1),
        (ma.ScaffoldFloats, 0),
        (ma.CA, 2),
    ],
)
def test_scaffold_count(root, count):
    r = registry(root)
    assert r.scaffold_count(root.__name__) == count


def test_scaffold_and_constness_of_unknown_names():
    r = registry(ma.CA, names=["m.CA"])
    assert r.scaffold_count("m.CA") == 0 and r.scaffold_count("Nope") == 0
    assert not r.is_class_const("m.CA") and not r.is_class_const("Nope")


def test_deep_constness_of_field_types():
    r = registry(ma.ConstLeaf, ma.Loose)
    leaf = {"eo_runtime_type": "Object", "instance_type": "ConstLeaf", "list_level": 0, "eo_can_be_none": False}
    assert r._field_is_deeply_const(leaf)
    assert not r._field_is_deeply_const(dict(leaf, eo_can_be_none=True))
    assert r._field_is_deeply_const(dict(leaf, list_level=2, is_const=True, eo_can_be_none=True))
    assert not r._field_is_deeply_const(dict(leaf, list_level=1))
    assert not r._field_is_deeply_const(dict(leaf, instance_type="Loose"))
    gens = dict(leaf, instance_type="KX!Generator", list_level=1, is_const=True)
    assert not r._field_is_deeply_const(gens)
    assert r._field_is_deeply_const({"eo_runtime_type": "Enum", "instance_type": "Color", "list_level": 1,
                                     "eo_can_be_none": False, "is_const": True})
    assert not r._field_is_deeply_const({"eo_runtime_type": "Int", "list_level": 0})
    # Absent keys read as their defaults; only an "Object" record names a user class.
    assert r._field_is_deeply_const({"instance_type": "KX!NDArray", "is_const": True})
    assert not r._field_is_deeply_const({})
    assert not r._field_is_deeply_const({"eo_runtime_type": "Mystery", "instance_type": "ConstLeaf"})
    assert r._field_is_deeply_const({"eo_runtime_type": "Mystery", "list_level": 1, "is_const": True})


# ---- Final fields and bundles ------------------------------------------------------------

def test_class_without_fields_is_a_bundle():
    r = registry(ma.NoFields)
    assert r.is_class_bundle("NoFields") and r.all_fields_final("NoFields")
    assert not r.class_has_final_fields("NoFields") and r.bundle_ineligibility_reason("NoFields") is None


def test_mixed_final_fields():
    r = registry(ma.MixedFinal)
    assert r.class_has_final_fields("MixedFinal") and not r.all_fields_final("MixedFinal")
    assert not r.is_class_bundle("MixedFinal") and r.bundle_ineligibility_reason("MixedFinal") is None
    assert r.field_is_final("MixedFinal", "a") and not r.field_is_final("MixedFinal", "b")
    assert not r.field_is_final("MixedFinal", "zz") and not r.field_is_final("Nope", "a")


@pytest.mark.parametrize(
    "root, bundle, reason",
    [
        (ma.FinalsBad, False, "field 'b' is a list (lists are mutable and unshared, breaking boundary parity)"),
        (ma.FinalOptObj, False, "field 'p' is an object ('Pt'; nested objects are unshared, breaking boundary "
                                "parity)"),
        (ma.FinalEnumArr, True, None),
        (ma.FinalListArr, False, "field 'xs' is a list (lists are mutable and unshared, breaking boundary parity)"),
        (ma.WorldFinal, False, None),
    ],
)
def test_bundle_eligibility(root, bundle, reason):
    r = registry(root)
    name = root.__name__
    assert r.is_class_bundle(name) is bundle
    assert r.bundle_ineligibility_reason(name) == reason


@pytest.mark.parametrize(
    "root, name, contains",
    [
        (ma.FinalEnumArr, "FinalEnumArr", True),
        (ma.DeepBundle, "DeepBundle", True),
        (ma.ViaWorld, "ViaWorld", True),
        (ma.SelfNoBundle, "SelfNoBundle", False),
        (ma.SelfNoBundle, "Nope", False),
    ],
)
def test_class_contains_bundle(root, name, contains):
    assert registry(root).class_contains_bundle(name) is contains


def test_final_and_bundle_queries_take_canonical_names_only():
    r = registry(ma.FinalEnumArr, names=["m.FinalEnumArr"])
    assert not r.is_class_bundle("m.FinalEnumArr") and not r.all_fields_final("m.FinalEnumArr")
    assert not r.field_is_final("m.FinalEnumArr", "e") and not r.class_contains_bundle("m.FinalEnumArr")


@pytest.mark.parametrize(
    "ft, reason",
    [
        ({"eo_runtime_type": "Int", "list_level": 0}, None),
        ({"eo_runtime_type": "Enum", "instance_type": "Color"}, None),
        ({"eo_runtime_type": "Object", "instance_type": "KX!NDArray", "ndarray_dtype": "bool_"}, None),
        ({"eo_runtime_type": "Object", "instance_type": "KX!NDArray", "list_level": 1},
         "is a list (lists are mutable and unshared, breaking boundary parity)"),
        ({"eo_runtime_type": "Int", "list_level": 1}, "is a list (lists are mutable and unshared, breaking boundary "
                                                      "parity)"),
        ({"eo_runtime_type": "Object", "instance_type": "Pt", "eo_can_be_none": True},
         "is an object ('Pt'; nested objects are unshared, breaking boundary parity)"),
        ({"eo_runtime_type": "Object", "instance_type": "KX!Generator"}, "is a Generator (mutable, unshared state)"),
        ({"eo_runtime_type": "Object", "instance_type": "KX!KXNativeGenerator"},
         "is a Generator (mutable, unshared state)"),
        ({"eo_runtime_type": "Union"}, "has unsupported bundle field type 'Union'"),
        ({"eo_runtime_type": "Mystery", "list_level": 0}, "has unsupported bundle field type 'Mystery'"),
        ({}, "has unsupported bundle field type ''"),
        ({"instance_type": "KX!NDArray"}, None),
        ({"list_level": 2}, "is a list (lists are mutable and unshared, breaking boundary parity)"),
    ],
)
def test_bundle_field_reason(ft, reason):
    assert DataclassRegistry._bundle_field_reason(ft) == reason
    assert DataclassRegistry()._bundle_field_reason(ft) == reason


# ---- ordering ------------------------------------------------------------------------------

TAIL = ("field '{c}.{f}' follows the {cat} ordering prefix and must be compare=False (only a leading run of {cat} "
        "fields is compared; a later compared field would mix {cat} with {other})")


@pytest.mark.parametrize(
    "root, info, reason",
    [
        (ma.OrdInt, ("int", 2), None),
        (ma.OrdFloat, ("float", 2), None),
        (ma.OrdFloatOne, ("float", 1), None),
        (ma.P, None, TAIL.format(c="P", f="b", cat="int", other="float")),
        (ma.Q, None, TAIL.format(c="Q", f="k", cat="float", other="int/bool")),
        (ma.R, None, TAIL.format(c="R", f="c", cat="int", other="float")),
        (ma.Tags, None, TAIL.format(c="Tags", f="tags", cat="int", other="float")),
        (ma.FirstList, None, "the first field 'FirstList.xs' must be a scalar int/bool/float"),
        (ma.FirstObj, None, "the first field 'FirstObj.p' must be a scalar int/bool/float"),
        (ma.FirstEnum, None, "the first field 'FirstEnum.c' must be a scalar int/bool/float"),
        (ma.FirstGen, None, "the first field 'FirstGen.g' must be a scalar int/bool/float"),
        (ma.FirstNoCompare, None, "the first field 'FirstNoCompare.a' is compare=False"),
        (ma.NotOrdered, None, "'NotOrdered' is not declared @dataclass(order=True)"),
        (ma.PlainChildOfOrd, None, "'PlainChildOfOrd' is not declared @dataclass(order=True)"),
        (ma.OrdChildTail, None, TAIL.format(c="OrdChildTail", f="c", cat="int", other="float")),
        (ma.OrdEmpty, None, "'OrdEmpty' has no fields to order by"),
    ],
)
def test_order_analysis(root, info, reason):
    r = registry(root)
    name = root.__name__
    assert r.order_info(name) == info
    assert r.order_ineligibility_reason(name) == reason
    i = r.get_class_index(name)
    assert r._analyze_orderable(root, name, i) == (info is not None, info[0] if info else "",
                                                   info[1] if info else 0, reason or "")


def test_order_of_unknown_names():
    r = registry(ma.OrdInt, ma.FirstEnum, names=["m.OrdInt", "m.FirstEnum"])
    for name in ("Nope", "m.OrdInt", "Color"):
        assert r.order_info(name) is None and r.order_ineligibility_reason(name) is None
    assert set(r._class_order_info) == {"OrdInt"} and set(r._class_order_reason) == {"FirstEnum"}


# ---- equality eligibility and cycles ----------------------------------------------------------

ARR = "field '{}' is an ndarray (not comparable with ==/!=)"
CYCLE = "its fields form a reference cycle ({})"


@pytest.mark.parametrize(
    "root, name, eligible_reason, cycle",
    [
        (ma.Node, "Node", CYCLE.format("Node.nxt -> Node"), True),
        (ma.NodeNoCompare, "NodeNoCompare", None, False),
        (ma.EA, "EA", ARR.format("EB.arr"), False),
        (ma.EA, "EB", ARR.format("EB.arr"), False),
        (ma.X, "X", CYCLE.format("XB.a -> XA"), True),
        (ma.X, "XA", CYCLE.format("XB.a -> XA"), True),
        (ma.X, "XB", CYCLE.format("XA.bs -> XB"), True),
        (ma.Grid, "Grid", CYCLE.format("Grid.cells -> Grid"), True),
        (ma.TwoArr, "TwoArr", ARR.format("TwoArr.a1"), False),
        (ma.OwnArrAndCycle, "OwnArrAndCycle", ARR.format("OwnArrAndCycle.arr"), True),
        (ma.ArrThenBack, "ArrThenBack", ARR.format("EB.arr"), True),
        (ma.Neutral, "Neutral", None, False),
    ],
)
def test_equality_analysis(root, name, eligible_reason, cycle):
    r = registry(root)
    assert r.is_eq_eligible(name) is (eligible_reason is None)
    assert r.eq_ineligibility_reason(name) == eligible_reason
    assert r.eq_reaches_cycle(name) is cycle


def test_equality_defaults_for_unknown_names():
    r = registry(ma.Node, names=["m.Node"])
    for name in ("m.Node", "Nope", "Color"):
        assert r.is_eq_eligible(name) and r.eq_ineligibility_reason(name) is None and not r.eq_reaches_cycle(name)
    empty = DataclassRegistry()
    assert empty.is_eq_eligible("Node") and empty._class_eq_eligible == {}


def test_equality_maps_cover_every_class():
    r = registry(ma.X, ma.Neutral)
    assert r._class_eq_eligible == {"Neutral": True, "X": False, "XA": False, "XB": False}
    assert set(r._class_eq_ineligible_reason) == {"X", "XA", "XB"}
    assert r._class_eq_reaches_cycle == {"Neutral": False, "X": True, "XA": True, "XB": True}
