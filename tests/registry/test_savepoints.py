"""Each registry's savepoint: undoing to it forgets what was added since and
puts back what was changed, so that the registry answers as it did then."""

import math

import pytest

from kestrix.interpreter.constant_registry import ConstantRegistry
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.function_registry import FunctionRegistry

from . import models_savepoints as ms


def constants_view(reg):
    return (list(reg.int_constants), [repr(v) for v in reg.float_constants], list(reg.string_constants),
            [(k, v) for k, v in reg.constant_to_index.items() if not (isinstance(k[1], float) and math.isnan(k[1]))])


@pytest.mark.parametrize("read_host_map", [False, True])
def test_constant_pools_go_back_and_register_as_a_fresh_registry_would(read_host_map):
    def first(reg):
        return [reg.register_int(3), reg.register_float(2.5), reg.register_string("a"), reg.register_int(2 ** 70)]

    reg, fresh = ConstantRegistry(), ConstantRegistry()
    first(reg), first(fresh)
    savepoint = reg._mark()
    # New keyed and unkeyed values (a NaN, a big int, a lone surrogate), a
    # negative zero, and values equal to earlier ones.
    reg.register_int(7), reg.register_int(2 ** 80), reg.register_float(float("nan")), reg.register_float(-0.0)
    reg.register_float(3), reg.register_string("b"), reg.register_string("\ud800"), reg.register_int(3.0)
    if read_host_map:
        reg.constant_to_index
    reg._undo_to(savepoint)
    assert constants_view(reg) == constants_view(fresh)
    again = [reg.register_int(7), reg.register_float(-0.0), reg.register_string("\ud800"), reg.register_int(2 ** 70)]
    assert again == [fresh.register_int(7), fresh.register_float(-0.0), fresh.register_string("\ud800"),
                     fresh.register_int(2 ** 70)]


SIGNATURE = {"inputs": [], "outputs": [], "validated_defaults": []}


def functions_view(reg):
    return (reg._in_order(), dict(reg._function_name_to_index), {k: list(v) for k, v in reg._base_to_variants.items()},
            dict(reg._base_templates), list(reg._function_instructions), reg.get_function_index("mix"))


def test_function_table_goes_back_with_replaced_results_and_templates():
    reg = FunctionRegistry()
    reg.add_function("mix$Int", None, None, None, None, SIGNATURE, [])
    reg.register_template("mix", {"inputs": ["old"], "outputs": [], "validated_defaults": []})
    reg.set_instructions("mix$Int", {"blocks": "first"}, {})
    functions_view(reg)  # the host's name maps are made, and kept up to date from now on
    before = functions_view(reg)
    savepoint = reg._mark()
    reg.add_function("mix$Float", None, None, None, None, SIGNATURE, [])
    reg.add_function("solo$Int", None, None, None, None, SIGNATURE, [])
    reg.register_template("mix", {"inputs": ["new"], "outputs": [], "validated_defaults": []})
    reg.register_template("solo", {"inputs": ["solo"], "outputs": [], "validated_defaults": []})
    reg.set_instructions("mix$Int", {"blocks": "second"}, {})
    assert functions_view(reg) != before
    reg._undo_to(savepoint)
    assert functions_view(reg) == before
    assert reg.get_function_index("mix") == 0 and reg.get_function_index("solo$Int") is None
    reg.add_function("solo$Int", None, None, None, None, SIGNATURE, [])
    assert reg.get_function_index("solo$Int") == 1


def classes_view(reg):
    return (list(reg._class_name_to_index.items()), reg._class_field_types, sorted(reg._const_class_indices),
            list(reg._class_to_qualified_names.items()), reg._class_order_info, reg._class_eq_eligible,
            list(reg._enum_registry._registered_enums), reg.is_class_const("Inner"))


def test_class_tables_go_back_with_constness_spread_to_earlier_classes():
    reg = DataclassRegistry()
    reg.add_dataclasses([ms.Inner])
    before = classes_view(reg)
    savepoint = reg._mark()
    reg.add_dataclasses([ms.Inner], qualified_names=["models.Inner"])
    reg.add_dataclasses([ms.Outer])
    # The const class made the class it holds const, and that class's list read-only.
    assert reg.is_class_const("Inner") and reg._class_field_types[0][0]["is_const"]
    reg._undo_to(savepoint)
    assert classes_view(reg) == before
    assert not reg.has_class_by_type(ms.Outer) and not reg._enum_registry.is_registered(ms.Mood)
