"""A local annotation that is a bare name means what evaluating the name in the
function's module gives: the module's binding first, then the built-ins."""

import ast

import pytest

from intake_models import local_names as m
from kestrix.interpreter.ast_extraction import extract_function_ast
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.signature_extraction import parse_local_annotation

LOCALS = {stmt.target.id: stmt.annotation for stmt in extract_function_ast(m.locals_by_name).body
          if isinstance(stmt, ast.AnnAssign)}


@pytest.mark.parametrize("name, runtime", [("a", "Int"), ("b", "Int"), ("c", "Float")])
def test_bare_names_resolve_as_their_evaluation(name, runtime):
    info = parse_local_annotation(LOCALS[name], m.locals_by_name, DataclassRegistry())
    assert info["eo_runtime_type"] == runtime
    assert eval(ast.unparse(LOCALS[name]), vars(m), {}) is (int if runtime == "Int" else float)


def test_a_bare_name_bound_nowhere_is_refused_by_its_evaluation():
    with pytest.raises(ValueError) as info:
        parse_local_annotation(LOCALS["d"], m.locals_by_name, DataclassRegistry())
    assert str(info.value) == "Cannot evaluate type annotation 'Nowhere': name 'Nowhere' is not defined"
    assert isinstance(info.value.__context__, NameError)
