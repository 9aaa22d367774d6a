import dataclasses

import pytest

from kestrix.interpreter.dataclass_registry import DataclassRegistry

from . import models_bad as bad
from . import models_basic as mb
from . import models_discovery as md
from . import models_discovery_other
from . import models_registration as mr

PER_INDEX = ("_class_field_names", "_class_field_to_index", "_class_field_types", "_class_field_finals",
             "_class_validated_defaults")


def field_type(rt, it="", level=0, none=False, **extra):
    return dict({"eo_runtime_type": rt, "instance_type": it, "list_level": level, "eo_can_be_none": none}, **extra)


def snapshot(reg):
    attrs = ("_classes", "_class_to_index", "_class_to_canonical_name", "_class_to_qualified_names",
             "_class_name_to_index", "_const_class_indices", "_world_class_indices", "_class_has_user_eq",
             "_class_has_user_hash", "_class_user_dunders") + PER_INDEX
    snap = {a: getattr(reg, a) for a in attrs if hasattr(reg, a)}
    snap["enums"] = list(reg._enum_registry._registered_enums)
    return snap


def assert_aligned(reg):
    n = len(reg._classes)
    for a in PER_INDEX:
        assert len(getattr(reg, a)) == n, a
    assert sorted(reg._class_name_to_index.values()) == list(range(n))


def test_new_registry_state():
    reg = DataclassRegistry()
    assert reg._classes == [] and reg._class_name_to_index == {} and reg._class_field_types == []
    assert reg._const_class_indices == set() and reg._world_class_indices == set()
    assert not (reg._constness_finalized or reg._eq_eligibility_finalized or reg._order_info_finalized)
    assert not hasattr(reg, "_class_validated_defaults")
    assert reg._enum_registry._registered_enums == {}
    assert reg._type_bindings == {}


def test_new_classes_are_indexed_by_name():
    reg = DataclassRegistry()
    reg.add_dataclasses([mr.Zeta, mr.Alpha])
    assert reg._classes == [mr.Alpha, mr.Zeta]
    assert reg._class_name_to_index == {"Alpha": 0, "Zeta": 1}
    assert reg._class_to_qualified_names == {mr.Alpha: [], mr.Zeta: []}
    assert reg._class_field_types[0] == [field_type("Object", "Zeta", compare=True),
                                         field_type("Float", level=1, compare=False)]
    assert_aligned(reg)


def test_inventory_model_fields_types_and_marks():
    reg = DataclassRegistry()
    reg.add_dataclasses([mb.Store, mb.Warehouse, mb.Packet])
    assert [c.__name__ for c in reg._classes] == ["Item", "Limits", "Packet", "Shelf", "Store", "Unit", "Warehouse"]
    store = reg._class_name_to_index["Store"]
    assert reg._class_field_names[store] == ["shelves", "size", "counts", "frozen", "rng", "np_rng", "code",
                                            "label_count"]
    assert reg._class_field_types[store] == [
        field_type("Object", "Shelf", 1, compare=True),
        field_type("Enum", "Size", compare=True),
        field_type("Object", "KX!NDArray", ndarray_dtype="int64", ndarray_rank=2, compare=True),
        field_type("Float", level=1, is_const=True, compare=True),
        field_type("Object", "KX!KXNativeGenerator", compare=True),
        field_type("Object", "KX!Generator", compare=True),
        field_type("Int", compare=True),
        field_type("Int", compare=True),
    ]
    assert reg._class_field_finals[store] == [False] * 6 + [True, False]
    shelf = reg._class_name_to_index["Shelf"]
    assert reg._class_field_types[shelf] == [
        field_type("Object", "KX!NDArray", ndarray_dtype="float64", ndarray_rank=1, compare=False),
        field_type("Int", level=2, compare=True),
        field_type("Object", "Item", 1, compare=True),
        field_type("Object", "Item", none=True, compare=True),
        field_type("Object", "Item", none=True, compare=True),
        field_type("Object", "Item", 1, True, compare=True),
    ]
    item = reg._class_name_to_index["Item"]
    assert [(d.has_default, d.value) for d in reg._class_validated_defaults[item]] == [
        (False, None), (True, 1.5), (True, 2), (True, False)]
    assert [d.value for d in reg._class_validated_defaults[shelf]][2:] == [[], None, None, []]
    assert list(reg._enum_registry._registered_enums) == [mb.Color, mb.Size]
    assert reg._const_class_indices == {reg._class_name_to_index[n] for n in ("Limits", "Unit")}
    assert reg._world_class_indices == {reg._class_name_to_index["Warehouse"]}
    assert reg.get_field_type("Unit", "tags") == field_type("Int", level=1, is_const=True, compare=True)
    assert_aligned(reg)


def test_qualified_names_accumulate_over_batches():
    reg = DataclassRegistry()
    reg.add_dataclasses([mr.Alpha], ["m.Alpha"])
    assert reg._class_to_qualified_names == {mr.Alpha: ["m.Alpha"], mr.Zeta: []}
    reg.add_dataclasses([mr.Alpha, mr.Zeta], ["n.Alpha", "m.Zeta"])
    reg.add_dataclasses([mr.Alpha], ["m.Alpha"])
    assert reg._class_to_qualified_names == {mr.Alpha: ["m.Alpha", "n.Alpha"], mr.Zeta: ["m.Zeta"]}


def test_same_root_twice_keeps_the_last_name():
    reg = DataclassRegistry()
    reg.add_dataclasses([mr.Zeta, mr.Zeta], ["first.Zeta", "second.Zeta"])
    assert reg._class_to_qualified_names == {mr.Zeta: ["second.Zeta"]}


def test_qualified_names_length_mismatch_changes_nothing():
    reg = DataclassRegistry()
    reg.add_dataclasses([mr.Zeta])
    with pytest.raises(ValueError) as err:
        reg.add_dataclasses([mr.Alpha, mr.Point], ["a"])
    assert str(err.value) == "qualified_names length (1) must match root_classes length (2)"
    assert reg._classes == [mr.Zeta] and reg._order_info_finalized


def test_empty_batch_reruns_the_analyses():
    reg = DataclassRegistry()
    reg.add_dataclasses([])
    assert reg._eq_eligibility_finalized and reg._order_info_finalized and reg._constness_finalized
    assert reg._classes == []


@pytest.mark.parametrize(
    "cls, message",
    [
        (bad.Bang, "Dataclass 'Bad!Name' has '!' in its name, which is reserved for special types (e.g., "
                   "KX!NoneType, KX!Generator). Please rename the dataclass to avoid conflicts."),
        (bad.Dotted, "Dataclass 'Bad.Name' has '.' in its name. Dots are reserved for qualified names (e.g., "
                     "'module.ClassName'). Please rename the dataclass to use a name without dots."),
        (bad.EqPrefix, "Dataclass '_kx_equal': names starting with '_kx_eq' are reserved for generated equality "
                       "functions (interpreter/generated_eq). Please rename the dataclass."),
        (bad.HashPrefix, "Dataclass '_kx_hash_1': names starting with '_kx_hash' are reserved for generated hash "
                         "functions (interpreter/generated_hash). Please rename the dataclass."),
        (bad.NoInit, "NoInit.y: field(init=False) is not supported. All dataclass fields must participate in "
                     "__init__. "),
        (bad.BareFinal, "BareFinal.x: bare Final is not a type — write Final[SomeType]."),
        (bad.FinalDefault, "FinalDefault.x: a Final field cannot have a default. (PEP 591 gives class-level "
                           "`Final = value` ClassVar semantics, which collides with dataclass fields; keep Final "
                           "fields default-free.)"),
        (bad.FinalFactory, "FinalFactory.x: a Final field cannot have a default. (PEP 591 gives class-level "
                           "`Final = value` ClassVar semantics, which collides with dataclass fields; keep Final "
                           "fields default-free.)"),
        (bad.UnionField, "Union type 'int | float' is only allowed as a top-level function/method parameter (it "
                         "declares an overload set dispatched by exact argument type); it is not valid as a return "
                         "type, list element, or field type."),
        (bad.Unsupported, "Unsupported parameter type: <class 'str'>"),
        (bad.NeWithEq, "Dataclass 'NeWithEq' defines __ne__, which is not supported: '!=' always compiles to the "
                       "negation of __eq__ (Python's default delegation). Remove __ne__ and define __eq__ only."),
    ],
)
def test_class_rule_refusals_leave_the_registry_as_it_was(cls, message):
    reg = DataclassRegistry()
    reg.add_dataclasses([mr.Zeta])
    before = snapshot(reg)
    with pytest.raises(ValueError) as err:
        reg.add_dataclasses([cls])
    assert str(err.value) == message
    assert snapshot(reg) == before
    assert not reg.has_class_by_type(cls)
    assert not reg._eq_eligibility_finalized
    assert reg.is_eq_eligible("Zeta") and reg._eq_eligibility_finalized


def test_markers_are_read_before_the_fields():
    reg = DataclassRegistry()
    reg.add_dataclasses([mr.Zeta])
    before = snapshot(reg)
    with pytest.raises(RuntimeError, match="^marker truth cannot be decided$"):
        reg.add_dataclasses([bad.MarkedWithBadField])
    assert snapshot(reg) == before


def test_name_without_reserved_underscore_is_accepted():
    reg = DataclassRegistry()
    reg.add_dataclasses([bad.NotReserved])
    assert reg._class_name_to_index == {"kx_eq": 0}


def test_refusal_mid_batch_keeps_earlier_classes_and_forgets_the_refused_ones_enums():
    reg = DataclassRegistry()
    with pytest.raises(ValueError) as err:
        reg.add_dataclasses([bad.Holder])
    assert str(err.value) == "BRefused.tags: List type only supports empty list [] default, got None"
    assert reg._classes == [bad.AGood]
    assert reg._enum_registry._registered_enums == {}
    assert "BRefused" not in reg._class_has_user_eq
    assert_aligned(reg)
    reg.add_dataclasses([mr.Alpha])
    assert reg._class_name_to_index == {"AGood": 0, "Alpha": 1, "Zeta": 2}
    assert reg.get_field_type("Alpha", "z")["instance_type"] == "Zeta"
    assert_aligned(reg)


def test_refused_user_method_leaves_no_method_record():
    reg = DataclassRegistry()
    with pytest.raises(ValueError, match=r"^Dataclass 'EqThenBadLen': invalid __len__ signature"):
        reg.add_dataclasses([bad.EqThenBadLen])
    assert reg._class_has_user_eq == {} and reg._class_user_dunders == {}


def test_two_dataclasses_with_one_name_are_refused():
    reg = DataclassRegistry()
    with pytest.raises(ValueError) as err:
        reg.add_dataclasses([mr.UsesBothPoints])
    assert str(err.value) == (
        "Morvel does not support using multiple dataclasses with the same name. Dataclass 'Point' is defined in "
        f"both '{mr.__name__}' and '{models_discovery_other.__name__}'. Please rename one of the dataclasses or "
        "avoid using them in the same set of functions."
    )
    assert reg._classes == [mr.Point]
    reg2 = DataclassRegistry()
    reg2.add_dataclasses([md.Point])
    with pytest.raises(ValueError, match="Dataclass 'Point' is defined in both"):
        reg2.add_dataclasses([models_discovery_other.Point])
    assert reg2._classes == [md.Point]


def test_two_dataclasses_with_one_name_in_one_module_are_named_by_their_qualified_names():
    reg = DataclassRegistry()
    with pytest.raises(ValueError) as err:
        reg.add_dataclasses([mr.UsesNestedPoint])
    assert str(err.value) == (
        "Morvel does not support using multiple dataclasses with the same name. Dataclass 'Point' is defined in "
        f"both '{mr.__name__}.Point' and '{mr.__name__}.Shapes.Point'. Please rename one of the dataclasses or "
        "avoid using them in the same set of functions."
    )
    assert reg._classes == [mr.Point]


def test_field_of_a_later_class_in_the_batch_is_typed_by_name():
    reg = DataclassRegistry()
    reg.add_dataclasses([mr.Alpha])
    assert reg._class_field_types[0][0] == field_type("Object", "Zeta", compare=True)
    assert reg._classes.index(mr.Zeta) == 1


def test_quoted_names_of_the_whole_batch_resolve():
    early, zed = md.make_local_with_late_name()
    reg = DataclassRegistry()
    reg.add_dataclasses([zed, early])
    assert reg._classes == [early, zed]
    assert reg.get_field_type("Early", "later")["instance_type"] == "Zed"


def test_type_bindings_are_a_live_dict():
    la, lb = md.make_local_pair()
    reg = DataclassRegistry()
    bindings = reg._type_bindings
    bindings["LocalB"] = lb
    assert reg._type_bindings is bindings
    reg.add_dataclasses([la])
    assert reg._classes == [la, lb]
    reg._type_bindings = {"X": int}
    assert reg._type_bindings == {"X": int}


def test_const_marker_is_inherited():
    reg = DataclassRegistry()
    reg.add_dataclasses([mr.ConstChild])
    assert reg._classes == [mr.ConstChild] and reg._const_class_indices == {0}
    assert reg.is_class_const("ConstChild")


def test_interpreter_impl_class_is_registered_after_the_class_that_names_it():
    reg = DataclassRegistry()
    reg.add_dataclasses([mr.Scene])
    assert reg._classes == [mr.Scene, mr.Sprite]
    assert reg._class_field_types[0] == [field_type("Object", "Sprite", compare=True),
                                         field_type("Object", "Sprite", 1, compare=True)]
    assert list(reg._enum_registry._registered_enums) == [mr.Mood]
    assert reg._class_validated_defaults[1][1].value == 1
    assert_aligned(reg)


def test_refused_interpreter_impl_class_leaves_an_aligned_registry():
    reg = DataclassRegistry()
    with pytest.raises(ValueError, match=r"^Dataclass 'BadImpl' defines __ne__"):
        reg.add_dataclasses([bad.Frame])
    assert reg._classes == [bad.Frame]
    assert_aligned(reg)


def test_analyses_are_recomputed_for_a_later_batch():
    reg = DataclassRegistry()
    reg.add_dataclasses([mr.Plain])
    assert not reg.is_class_const("Plain")
    assert reg.get_field_type("Plain", "values").get("is_const") is None
    old = reg.get_field_type("Plain", "values")
    reg.add_dataclasses([mr.Frozen, mr.Node])
    assert reg.is_class_const("Plain") and reg.is_class_const("Frozen")
    assert reg.get_field_type("Plain", "values")["is_const"] is True
    assert reg.get_field_type("Plain", "arr")["is_const"] is True
    assert "is_const" not in old
    assert set(reg._class_eq_eligible) == {"Frozen", "Node", "Plain"}
    assert reg.eq_reaches_cycle("Node") and not reg.eq_reaches_cycle("Plain")


def test_cleared_analysis_flags_make_the_next_query_recompute():
    reg = DataclassRegistry()
    reg.add_dataclasses([mr.Node])
    assert reg._eq_eligibility_finalized and reg._order_info_finalized and reg._constness_finalized
    reg._eq_eligibility_finalized = False
    reg._order_info_finalized = False
    reg._constness_finalized = False
    assert reg.eq_reaches_cycle("Node") and reg._eq_eligibility_finalized
    assert reg.order_info("Node") is None and reg._order_info_finalized
    assert not reg.is_class_const("Node") and reg._constness_finalized


def test_const_failure_is_raised_again_by_the_queries_that_need_it():
    reg = DataclassRegistry()
    message = (
        "Class 'Bundle' is a BUNDLE (every field Final, primitive/enum/ndarray only) but is reachable from a const "
        "class, which would propagate const onto it. A bundle's ndarray contents are deliberately writable, so it "
        "cannot live inside a const class. Use @const_dataclass if the contents are immutable, or hold it outside "
        "the const graph."
    )
    with pytest.raises(ValueError) as err:
        reg.add_dataclasses([mr.HoldsBundle])
    assert str(err.value) == message
    assert reg._classes == [mr.Bundle, mr.HoldsBundle]
    assert reg._eq_eligibility_finalized and reg._order_info_finalized and not reg._constness_finalized
    assert reg._const_class_indices == {0, 1}
    for query in (lambda: reg.is_class_const("Bundle"), lambda: reg.get_field_type("Bundle", "a"),
                  lambda: reg.scaffold_count("HoldsBundle"), lambda: reg.is_class_bundle("Bundle"),
                  lambda: reg.add_dataclasses([mr.Zeta])):
        with pytest.raises(ValueError) as err:
            query()
        assert str(err.value) == message
    assert reg.scaffold_count("NotThere") == 0
    assert reg.get_field_index("Bundle", "b") == 1


def test_registries_show_their_references_to_the_garbage_collector():
    import gc

    reg = DataclassRegistry()
    reg.add_dataclasses([mb.Item])
    referents = gc.get_referents(reg)
    assert any(r is reg._type_bindings for r in referents)
    assert any(r is mb.Item for r in referents)
    assert any(r is reg._enum_registry for r in referents)
    assert any(r is mb.Color for r in gc.get_referents(reg._enum_registry))


@pytest.mark.parametrize(
    "also, registered", [("self", ["Sneaky"]), ("namesake", None), ("other", ["Sneaky", "Zeta"])]
)
def test_classes_registered_by_host_code_during_a_check_keep_the_tables_consistent(also, registered):
    from . import models_reentrant as mre

    reg = DataclassRegistry()
    mre.REGISTRY = reg
    mre.ALSO[:] = {"self": [mre.Sneaky], "namesake": [mre.OtherSneaky], "other": [mr.Zeta]}[also]
    mre.Sneaky.__len__.fired = False
    if registered is None:
        with pytest.raises(ValueError, match=r"^Morvel does not support using multiple dataclasses with the same "
                                             r"name\. Dataclass 'Sneaky' is defined in both"):
            reg.add_dataclasses([mre.Sneaky])
        assert reg._classes == [mre.OtherSneaky]
    else:
        reg.add_dataclasses([mre.Sneaky])
        assert sorted(reg._class_name_to_index) == registered
        assert reg.has_class_by_type(mre.Sneaky) and reg.has_user_dunder("Sneaky", "__len__")
    assert_aligned(reg)
    assert len(reg._class_to_index) == len(reg._classes)


def test_classes_of_a_model_outside_the_module_table_are_registered(tmp_path):
    # A model run from its file without being imported: the host's table of
    # modules holds no module of that name.
    import importlib.util

    from kestrix.program import Program

    path = tmp_path / "unlisted_model.py"
    path.write_text("from dataclasses import dataclass\n\n\n@dataclass\nclass Rec:\n    a: int\n    b: list[int]\n\n\n"
                    "def first(r: Rec) -> int:\n    return r.a + r.b[0]\n\n\n"
                    "def same(r: Rec, s: Rec) -> bool:\n    return r == s\n")
    module_spec = importlib.util.spec_from_file_location("unlisted_model", path)
    model = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(model)
    prog = Program()
    assert prog.compile(model.first, model.same) == ["first$Rec", "same$Rec$Rec"]
    assert prog._dataclass_registry.get_field_index("Rec", "b") == 1
