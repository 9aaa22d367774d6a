import numpy as np
import pytest

from kestrix import _core
from kestrix._core import CompiledModule, DataModel


def test_generator_flag_is_a_module_level_bool():
    assert type(_core.USE_PCG64_DXSM) is bool


def test_data_model_records_every_call_in_order():
    dm = DataModel()
    names, counts, enums = ["B", "A"], [2, 3], [object(), object()]
    record = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
    dm.add_enums(names, counts)
    dm.add_enum_objects(enums)
    dm.add_generator_object(np.random.Generator, np.random.PCG64)
    dm.add_class("P", frozen=False, world=True, is_const=False, is_bundle=False)
    dm.add_field("n", record, "")
    index = dm.class_index("P")
    dm.set_class_order_info(index, 1, 1)
    dm.set_class_scaffold_count(index, 1)
    dm.finalize_definitions()
    assert dm.calls == [
        ("add_enums", (names, counts), {}),
        ("add_enum_objects", (enums,), {}),
        ("add_generator_object", (np.random.Generator, np.random.PCG64), {}),
        ("add_class", ("P",), {"frozen": False, "world": True, "is_const": False, "is_bundle": False}),
        ("add_field", ("n", record, ""), {}),
        ("class_index", ("P",), {}),
        ("set_class_order_info", (index, 1, 1), {}),
        ("set_class_scaffold_count", (index, 1), {}),
        ("finalize_definitions", (), {}),
    ]
    assert dm.calls[0][1][0] is names and dm.calls[4][1][1] is record
    assert dm.call_names()[-1] == "finalize_definitions"


def test_class_index_differs_from_the_add_order():
    dm = DataModel()
    for name in ("A", "B", "C"):
        dm.add_class(name, frozen=False, world=False, is_const=False, is_bundle=False)
    assert [dm.class_index(n) for n in ("C", "A", "B")] == [102, 100, 101]


def test_fields_belong_to_the_class_added_last():
    dm = DataModel()
    dm.add_class("A", frozen=False, world=False, is_const=False, is_bundle=False)
    dm.add_field("x", {}, "")
    dm.add_class("B", frozen=False, world=False, is_const=False, is_bundle=False)
    dm.add_field("y", {}, "")
    dm.add_field("z", {}, "A")
    assert dm.fields_of("A") == ["x"] and dm.fields_of("B") == ["y", "z"]


def _one_class():
    dm = DataModel()
    dm.add_class("A", frozen=False, world=False, is_const=False, is_bundle=False)
    return dm


@pytest.mark.parametrize("call, error, message", [
    (lambda dm: dm.set_class_order_info(0, 1, 1), ValueError,
     "unknown class index 0: take class indices from class_index()"),
    (lambda dm: dm.set_class_scaffold_count(101, 1), ValueError,
     "unknown class index 101: take class indices from class_index()"),
    (lambda dm: dm.set_class_order_info(100, 3, 1), ValueError, "order category code must be 1 or 2, got 3"),
    (lambda dm: dm.class_index("Z"), KeyError, "\"class_index(): no class 'Z' was added\""),
    (lambda dm: dm.add_class("A", frozen=False, world=False, is_const=False, is_bundle=False), ValueError,
     "class 'A' added twice"),
    (lambda dm: dm.add_enums(["E"], []), ValueError, "add_enums() got 1 names and 0 member counts"),
])
def test_calls_out_of_the_backends_order_are_refused(call, error, message):
    with pytest.raises(error) as info:
        call(_one_class())
    assert str(info.value) == message


def test_add_field_needs_a_class():
    with pytest.raises(ValueError, match=r"add_field\('x'\) before any add_class\(\)"):
        DataModel().add_field("x", {}, "")


def test_no_call_after_finalize():
    dm = DataModel()
    dm.finalize_definitions()
    with pytest.raises(RuntimeError, match=r"DataModel.add_enums\(\) called after finalize_definitions\(\)"):
        dm.add_enums([], [])


def test_add_class_takes_its_flags_by_keyword_only():
    with pytest.raises(TypeError):
        DataModel().add_class("A", False, False, False, False)


def test_set_constants_keeps_the_very_lists():
    module = CompiledModule()
    ints, floats, strings = [1, 2], [0.5], ["KX!math.sqrt"]
    module.set_constants(ints, floats, strings)
    assert module.int_constants is ints
    assert module.float_constants is floats
    assert module.string_constants is strings
    assert len(module.calls) == 1
    name, args, kwargs = module.calls[0]
    assert name == "set_constants" and kwargs == {}
    assert all(given is kept for given, kept in zip(args, (ints, floats, strings)))
