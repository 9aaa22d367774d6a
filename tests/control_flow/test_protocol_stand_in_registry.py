"""Protocol dispatch asks its class questions (class index, field names and
types, class object) of a host object that offers only the registry's tables
under their names, and decides exactly as with the program's registry."""

import inspect

import pytest

from kestrix.interpreter.ast_extraction import extract_function_source_and_ast
from kestrix.interpreter.constant_registry import ConstantRegistry
from kestrix.interpreter.dataclass_discovery import collect_dataclasses_from_function
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.function_registry import FunctionRegistry
from kestrix.interpreter.instruction_generator import _generate_instructions
from kestrix.interpreter.signature_extraction import _extract_function_signature

from . import models_protocols as m


class TablesOnly:
    """The four tables of a real registry that protocol dispatch reads."""

    def __init__(self, registry):
        self._class_name_to_index = dict(registry._class_name_to_index)
        self._class_field_names = [list(names) for names in registry._class_field_names]
        self._class_field_types = [[dict(t) for t in types] for types in registry._class_field_types]
        self._resolve_name_to_type = registry._resolve_name_to_type


def compile_with(func, stand_in: bool):
    real = DataclassRegistry()
    real.add_dataclasses(collect_dataclasses_from_function(func))
    func_ast, lines, filename = extract_function_source_and_ast(func)
    signature = _extract_function_signature(func, real, ast_node=func_ast)
    asked = TablesOnly(real) if stand_in else real
    structure, _ = _generate_instructions(
        func_ast, signature, asked, func.__name__, ConstantRegistry(), lines, filename, func, FunctionRegistry(),
        None, list(inspect.signature(func).parameters), None)
    return [(b.label, [dict(i) for i in b.instructions]) for b in structure["blocks"]]


def test_fields_are_decided_by_their_declared_types_through_the_tables():
    assert compile_with(m.through_field, stand_in=True) == compile_with(m.through_field, stand_in=False)


@pytest.mark.parametrize("func, message", [
    (m.missing_field, "implements(): class 'Agent' has no field 'nothing'"),
    (m.field_of_int, "implements(): 'a.count' is not a user object \u2014 cannot look up field 'x' on it"),
])
def test_refusals_through_the_tables_match_the_registry(func, message):
    for stand_in in (True, False):
        with pytest.raises(ValueError) as info:
            compile_with(func, stand_in)
        assert str(info.value).splitlines()[0].endswith(": " + message)
