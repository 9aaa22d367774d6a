import importlib

import pytest


def test_extension_loads_under_the_interpreter_package():
    native = importlib.import_module("kestrix.interpreter._native")
    assert native.__name__ == "kestrix.interpreter._native"


def test_record_types_are_typed_dicts():
    from kestrix.interpreter.types import FunctionMetadata, ParameterInfo, TempInfo, TypeInfo

    assert "storage_class" in TempInfo.__annotations__
    assert set(TypeInfo.__required_keys__) == {
        "eo_runtime_type", "instance_type", "list_level", "eo_can_be_none"}
    assert ParameterInfo.__required_keys__ == {"name", "temp_register", "type"}
    assert "num_temps" in FunctionMetadata.__required_keys__


def test_backend_name_is_not_taken_by_the_extension():
    with pytest.raises(ImportError):
        importlib.import_module("kestrix.interpreter._core")


def test_a_value_of_the_wrong_type_deep_in_a_tree_is_a_type_error():
    import ast

    from kestrix.interpreter.constant_registry import ConstantRegistry
    from kestrix.interpreter.dataclass_registry import DataclassRegistry
    from kestrix.interpreter.function_registry import FunctionRegistry
    from kestrix.interpreter.instruction_generator import _generate_instructions

    fn = ast.parse("def f():\n    x\n").body[0]
    fn.body[0].value.id = 5  # a name that is not text
    with pytest.raises(TypeError, match="unexpected type"):
        _generate_instructions(fn, {"inputs": [], "outputs": [], "validated_defaults": []},
                               DataclassRegistry(), "f", ConstantRegistry(), ["def f():", "    x"],
                               None, None, FunctionRegistry(), None, [], None)
