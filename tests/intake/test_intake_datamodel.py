import numpy as np
import pytest

import kestrix._core as core
from intake_models import datamodel as m
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.datamodel_builder import build_datamodel_from_dataclasses, build_datamodel_from_registry


def calls_of(dm, name):
    return [(args, kwargs) for n, args, kwargs in dm.calls if n == name]


def test_empty_registry_gives_generator_and_finalize():
    dm = build_datamodel_from_registry(DataclassRegistry())
    assert isinstance(dm, core.DataModel)
    assert dm.calls == [("add_generator_object", (np.random.Generator, np.random.PCG64), {}),
                        ("finalize_definitions", (), {})]


@pytest.mark.parametrize("flag, bit_generator", [(True, np.random.PCG64DXSM), (False, np.random.PCG64)])
def test_bit_generator_follows_the_backend_flag(monkeypatch, flag, bit_generator):
    monkeypatch.setattr(core, "USE_PCG64_DXSM", flag)
    dm = build_datamodel_from_registry(DataclassRegistry())
    assert calls_of(dm, "add_generator_object") == [((np.random.Generator, bit_generator), {})]


def test_enums_in_registration_order_without_classes():
    reg = DataclassRegistry()
    reg._enum_registry.register_enum(m.Beta)
    reg._enum_registry.register_enum(m.Alpha)
    dm = build_datamodel_from_registry(reg)
    assert dm.call_names() == ["add_enums", "add_enum_objects", "add_generator_object", "finalize_definitions"]
    assert dm.calls[0][1] == (["Beta", "Alpha"], [2, 3])
    assert dm.calls[1][1] == ([m.Beta, m.Alpha],)


def test_field_records_and_instance_strings():
    reg = build_datamodel_from_dataclasses([m.Fields], frontend_only=True)
    dm = build_datamodel_from_registry(reg)
    index = reg._class_name_to_index["Fields"]
    fields = [args for (args, _) in calls_of(dm, "add_field")]
    assert dm.fields_of("Fields") == ["grid", "line", "gen", "items", "beta", "xs", "flag"]
    by_name = {args[0]: args for args in fields}
    assert {name: by_name[name][2] for name in dm.fields_of("Fields")} == {
        "grid": "KX!NDArray_R2", "line": "KX!NDArray_R1", "gen": "KX!Generator", "items": "Item",
        "beta": "Beta", "xs": "", "flag": ""}
    # The registry's own field records are passed, not copies.
    for pos, name in enumerate(dm.fields_of("Fields")):
        assert by_name[name][1] is reg._class_field_types[index][pos]


@pytest.mark.parametrize("field, position", [("line", 1), ("grid", 0)])
def test_array_record_without_rank_gives_rank_one(field, position):
    reg = build_datamodel_from_dataclasses([m.Fields], frontend_only=True)
    index = reg._class_name_to_index["Fields"]
    record = reg._class_field_types[index][position]
    record.pop("ndarray_rank", None)
    dm = build_datamodel_from_registry(reg)
    assert [a for (a, _) in calls_of(dm, "add_field") if a[0] == field][0][2] == "KX!NDArray_R1"


def test_instance_string_reads_the_record_handed_over():
    reg = build_datamodel_from_dataclasses([m.Fields], frontend_only=True)
    index = reg._class_name_to_index["Fields"]
    reg._class_field_types[index][0]["ndarray_rank"] = 3
    dm = build_datamodel_from_registry(reg)
    assert [a for (a, _) in calls_of(dm, "add_field") if a[0] == "grid"][0][2] == "KX!NDArray_R3"


def test_classes_in_registry_order_with_flags():
    classes = [m.Empty, m.WithFinal, m.Bundle, m.World]
    reg = build_datamodel_from_dataclasses(classes, frontend_only=True)
    dm = build_datamodel_from_registry(reg)
    added = [(args[0], kwargs) for args, kwargs in calls_of(dm, "add_class")]
    assert [name for name, _ in added] == [c.__name__ for c in reg._classes]
    flags = dict(added)
    for name, kw in added:
        assert kw == {"frozen": reg.class_has_final_fields(name), "world": name == "World",
                      "is_const": reg.is_class_const(name), "is_bundle": reg.is_class_bundle(name)}
        assert list(kw) == ["frozen", "world", "is_const", "is_bundle"]
    assert flags["Empty"]["frozen"] is False
    assert flags["WithFinal"] == {"frozen": True, "world": False, "is_const": False, "is_bundle": False}
    assert flags["Bundle"] == {"frozen": True, "world": False, "is_const": False, "is_bundle": True}
    assert flags["World"]["world"] is True and flags["Params"]["is_const"] is True
    assert dm.fields_of("Empty") == []


def test_order_info_and_scaffold_use_the_backends_class_index():
    reg = build_datamodel_from_dataclasses([m.ByInt, m.ByFloat, m.World], frontend_only=True)
    dm = build_datamodel_from_registry(reg)
    names = dm.call_names()
    order = {dm.calls[i - 1][1][0]: dm.calls[i][1] for i, n in enumerate(names) if n == "set_class_order_info"}
    scaffold = {dm.calls[i - 1][1][0]: dm.calls[i][1] for i, n in enumerate(names) if n == "set_class_scaffold_count"}
    # The index is the data model's own (the stand-in numbers classes from 100), asked just before.
    added = [args[0] for args, _ in calls_of(dm, "add_class")]

    def backend_index(name):
        return core.CLASS_INDEX_BASE + added.index(name)

    assert order == {"ByFloat": (backend_index("ByFloat"), 2, 1), "ByInt": (backend_index("ByInt"), 1, 1)}
    assert scaffold == {"World": (backend_index("World"), 2)}
    assert all(dm.calls[i - 1][0] == "class_index"
               for i, n in enumerate(names) if n in ("set_class_order_info", "set_class_scaffold_count"))
    assert names[-1] == "finalize_definitions" and names.count("finalize_definitions") == 1


def test_full_call_sequence_for_one_class():
    reg = build_datamodel_from_dataclasses([m.ByInt], frontend_only=True)
    dm = build_datamodel_from_registry(reg)
    assert dm.call_names() == ["add_generator_object", "add_class", "add_field", "add_field", "class_index",
                               "set_class_order_info", "finalize_definitions"]


def test_build_from_dataclasses_returns_a_data_model():
    dm = build_datamodel_from_dataclasses([m.Fields])
    assert isinstance(dm, core.DataModel) and dm.finalized
    assert dm.calls[0][0] == "add_enums" and dm.calls[0][1] == (["Beta"], [2])
    reg = build_datamodel_from_dataclasses([m.Fields], frontend_only=1)
    assert isinstance(reg, DataclassRegistry) and reg.has_class_by_type(m.Item)


def test_frontend_only_works_without_the_backend(monkeypatch):
    import sys

    monkeypatch.setitem(sys.modules, "kestrix._core", None)
    reg = build_datamodel_from_dataclasses([m.Item], frontend_only=True)
    assert reg.has_class_by_type(m.Item)
    with pytest.raises(ImportError):
        build_datamodel_from_dataclasses([m.Item])


class Undecided:
    """A flag whose truth value cannot be told."""

    def __bool__(self):
        raise RuntimeError("no truth value")


def test_registration_errors_come_before_the_backend():
    with pytest.raises(TypeError):
        build_datamodel_from_dataclasses([int])
    # Registration comes before the flag is even tested.
    with pytest.raises(TypeError):
        build_datamodel_from_dataclasses([int], frontend_only=Undecided())
    with pytest.raises(RuntimeError, match="^no truth value$"):
        build_datamodel_from_dataclasses([m.Item], frontend_only=Undecided())


def test_backend_errors_propagate(monkeypatch):
    def failing(self, *args, **kwargs):
        raise RuntimeError("backend refused")

    monkeypatch.setattr(core.DataModel, "add_class", failing)
    with pytest.raises(RuntimeError, match="backend refused"):
        build_datamodel_from_dataclasses([m.Item])


def test_registry_argument_must_be_a_registry():
    with pytest.raises(TypeError):
        build_datamodel_from_registry(object())
