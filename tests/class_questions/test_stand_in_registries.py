"""Questions about classes, fields and enums asked of the program's registry
and of a host object that only offers the registry's methods give the same
compiled code and the same refusals."""

import inspect

import pytest

from kestrix.interpreter.ast_extraction import extract_function_source_and_ast
from kestrix.interpreter.constant_registry import ConstantRegistry
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.enum_registry import EnumRegistry
from kestrix.interpreter.function_registry import FunctionRegistry
from kestrix.interpreter.instruction_generator import _generate_instructions
from kestrix.interpreter.signature_extraction import _extract_function_signature

from . import models as m


class MethodsOnly:
    """Forwards the questions the compilers ask to a real registry."""

    def __init__(self, registry, enums=None):
        self._r = registry
        if enums is not None:
            self._enum_registry = enums

    def get_field_type(self, class_name, field_name):
        return self._r.get_field_type(class_name, field_name)

    def get_field_index(self, class_name, field_name):
        return self._r.get_field_index(class_name, field_name)


def registry():
    r = DataclassRegistry()
    r.add_dataclasses([m.Point])
    return r


def compile_with(func, real, asked):
    func_ast, source_lines, filename = extract_function_source_and_ast(func)
    signature = _extract_function_signature(func, real, ast_node=func_ast)
    structure, temp_types = _generate_instructions(
        func_ast, signature, asked, func.__name__, ConstantRegistry(), source_lines, filename, func,
        FunctionRegistry(), None, list(inspect.signature(func).parameters), None,
    )
    blocks = [[dict(i) for i in b.instructions] for b in structure["blocks"]]
    return blocks, {t: dict(v) for t, v in temp_types.items()}


def test_field_read_through_a_stand_in_matches_the_registry():
    real = registry()
    direct = compile_with(m.read_y, real, real)
    through_methods = compile_with(m.read_y, real, MethodsOnly(real, real._enum_registry))
    assert through_methods == direct
    load = [i for i in direct[0][0] if i["op"] == "LOAD_FIELD"]
    assert len(load) == 1 and load[0]["field_index"] == 1


def test_enum_constant_is_registered_with_the_stand_ins_enum_registry():
    enums = EnumRegistry()
    blocks, temp_types = compile_with(m.favourite, registry(), MethodsOnly(registry(), enums))
    assert enums.is_registered(m.Colour)
    assert [i["op"] for i in blocks[0]] == ["LOAD_CONST", "RETURN"]
    assert temp_types[0]["eo_runtime_type"] == "Enum" and temp_types[0]["instance_type"] == "Colour"


def test_enum_constant_without_an_enum_registry_is_refused():
    real = registry()
    with pytest.raises(ValueError) as err:
        compile_with(m.favourite, real, MethodsOnly(real))
    assert str(err.value) == "The class registry has no enum registry to register enum 'Colour'"
