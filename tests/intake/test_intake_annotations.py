import ast
import importlib
import sys
import types
import typing
from dataclasses import dataclass
from enum import Enum
from typing import Final

import numpy as np
import pytest

from intake_models import signatures as m
from kestrix.interpreter.ast_extraction import extract_function_ast
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter import signature_extraction
from kestrix.interpreter.signature_extraction import (
    _FINAL_MISPLACED_MSG,
    _annotation_eval_namespace,
    _register_referenced_dataclasses,
    _scratch_registry,
    canonical_type_info,
    parse_local_annotation,
    resolve_annotation,
)


def ti(runtime, instance="", level=0, none=False, **extra):
    return {"eo_runtime_type": runtime, "instance_type": instance, "list_level": level, "eo_can_be_none": none,
            **extra}


def canon(runtime, instance="", level=0, none=False, const=False, **extra):
    return {"eo_runtime_type": runtime, "instance_type": instance, "list_level": level, "eo_can_be_none": none,
            "is_const": const, **extra}


LOCALS = {stmt.target.id: stmt.annotation for stmt in extract_function_ast(m.locals_model).body
          if isinstance(stmt, ast.AnnAssign)}


# ---- local annotations -----------------------------------------------------------

@pytest.mark.parametrize(
    "name, expected",
    [
        ("a", ti("Int")),
        ("b", ti("Float", level=2)),
        ("f", ti("Enum", "Color")),
    ],
)
def test_local_annotation_types(name, expected):
    reg = DataclassRegistry()
    assert parse_local_annotation(LOCALS[name], m.locals_model, reg) == expected


def test_optional_local_registers_the_class_and_what_it_reaches():
    reg = DataclassRegistry()
    assert parse_local_annotation(LOCALS["c"], m.locals_model, reg) == ti("Object", "Holder", none=True)
    assert reg.has_class_by_type(m.Holder) and reg.has_class_by_type(m.Point)


def test_list_local_registers_its_element_class():
    reg = DataclassRegistry()
    assert parse_local_annotation(LOCALS["d"], m.locals_model, reg) == ti("Object", "Point", 1)
    assert reg.has_class_by_type(m.Point)


def test_annotated_local_is_not_looked_into():
    reg = DataclassRegistry()
    assert parse_local_annotation(LOCALS["e"], m.locals_model, reg) == ti("Object", "Point", 1, is_const=True)
    assert not reg.has_class_by_type(m.Point)


def test_local_enum_is_registered():
    reg = DataclassRegistry()
    parse_local_annotation(LOCALS["f"], m.locals_model, reg)
    assert reg._enum_registry.is_registered(m.Color)


@pytest.mark.parametrize(
    "name, message",
    [
        ("h", "Optional[int] is not supported"),
        ("i", _FINAL_MISPLACED_MSG),
        ("j", "Unsupported parameter type: 'Point'"),
    ],
)
def test_local_annotation_refusals(name, message):
    with pytest.raises(ValueError) as info:
        parse_local_annotation(LOCALS[name], m.locals_model, DataclassRegistry())
    assert str(info.value) == message


def test_union_local_is_refused():
    with pytest.raises(ValueError, match=r"^Union type '.*' is only allowed as a top-level function/method "
                                         r"parameter"):
        parse_local_annotation(LOCALS["g"], m.locals_model, DataclassRegistry())


def test_registry_is_required_before_evaluation():
    with pytest.raises(ValueError) as info:
        parse_local_annotation(ast.parse("Undefined", mode="eval").body, m.locals_model, None)
    assert str(info.value) == "dataclass_registry is required for parsing local annotations"


def test_undefined_name_in_a_local_annotation():
    node = ast.parse("Nowhere[int]", mode="eval").body
    with pytest.raises(ValueError) as info:
        parse_local_annotation(node, m.locals_model, DataclassRegistry())
    assert str(info.value) == "Cannot evaluate type annotation 'Nowhere[int]': name 'Nowhere' is not defined"
    assert isinstance(info.value.__context__, NameError) and info.value.__cause__ is None


def test_evaluation_message_keeps_the_whole_annotation_text():
    with pytest.raises(ValueError) as info:
        parse_local_annotation(ast.Name(id="bad\x00name", ctx=ast.Load()), m.locals_model, DataclassRegistry())
    assert str(info.value) == ("Cannot evaluate type annotation 'bad\x00name': source code string cannot contain "
                               "null bytes")


@pytest.mark.parametrize("module_name", ["kx_not_loaded", None])
def test_local_annotation_without_a_module(module_name):
    func = types.FunctionType(m.locals_model.__code__, {}, "orphan")
    func.__module__ = module_name
    reg = DataclassRegistry()
    assert parse_local_annotation(ast.parse("list[int]", mode="eval").body, func, reg) == ti("Int", level=1)
    with pytest.raises(ValueError, match=r"^Cannot evaluate type annotation 'Point': name 'Point' is not defined$"):
        parse_local_annotation(ast.parse("Point", mode="eval").body, func, reg)


def test_module_binding_of_list_is_used():
    mod = types.ModuleType("kx_list_rebound")
    mod.list = typing.List
    sys.modules["kx_list_rebound"] = mod
    try:
        exec("def f():\n    pass\n", mod.__dict__)
        reg = DataclassRegistry()
        assert parse_local_annotation(ast.parse("list[float]", mode="eval").body, mod.f, reg) == ti("Float", level=1)
        assert "list" in mod.__dict__ and mod.list is typing.List
    finally:
        del sys.modules["kx_list_rebound"]


# ---- single annotations ------------------------------------------------------------

@pytest.mark.parametrize(
    "annotation, expected",
    [
        (int, canon("Int")),
        ("int", canon("Int")),
        ("list[list[float]]", canon("Float", level=2)),
        (Final[int], canon("Int")),
        ("np.ndarray[typing.Any, np.dtype[np.float64]]",
         canon("Object", "KX!NDArray", ndarray_dtype="float64", ndarray_rank=1)),
        (int | float, canon("Union", eo_union_members=[canon("Int"), canon("Float")])),
        ("Optional[Point]", None),
    ],
)
def test_resolve_annotation(annotation, expected):
    if annotation == "Optional[Point]":
        annotation, expected = typing.Optional[m.Point], canon("Object", "Point", none=True)
    result = resolve_annotation(annotation)
    assert result == expected and list(result) == list(expected)


def test_resolve_dataclass():
    assert resolve_annotation(m.Holder) == canon("Object", "Holder")
    assert resolve_annotation(list[m.Point]) == canon("Object", "Point", 1)


def test_bare_final():
    with pytest.raises(ValueError) as info:
        resolve_annotation(Final)
    assert str(info.value) == "resolve_annotation: bare Final is not a type — write Final[SomeType]"


def test_nested_final_is_refused_by_the_typing():
    with pytest.raises(ValueError) as info:
        resolve_annotation(Final[list[Final[int]]])
    assert str(info.value) == _FINAL_MISPLACED_MSG


def test_unevaluable_string():
    with pytest.raises(ValueError) as info:
        resolve_annotation("Foo")
    assert str(info.value) == "resolve_annotation: cannot evaluate type expression 'Foo': name 'Foo' is not defined"
    assert isinstance(info.value.__cause__, NameError)


def test_type_bindings_apply_to_strings_only():
    assert resolve_annotation("T", type_bindings={"T": m.Point}) == canon("Object", "Point")
    assert resolve_annotation(int, type_bindings={"int": m.Point}) == canon("Int")
    with pytest.raises(TypeError):
        resolve_annotation("T", {"T": m.Point})


def test_unsupported_annotation():
    with pytest.raises(ValueError, match=r"^Unsupported parameter type: <class 'str'>$"):
        resolve_annotation(str)


def _make_module(name, source):
    mod = types.ModuleType(name)
    sys.modules[name] = mod
    exec(source, mod.__dict__)
    return mod


def test_resolution_does_not_depend_on_earlier_resolutions():
    source = ("from dataclasses import dataclass\nfrom enum import Enum\n\n"
              "class Shade(Enum):\n    DARK = 1\n\n"
              "@dataclass\nclass Pixel:\n    shade: Shade = Shade.DARK\n")
    try:
        first = _make_module("kx_reloaded_model", source)
        a = resolve_annotation(first.Pixel), resolve_annotation(first.Shade)
        second = _make_module("kx_reloaded_model", source)
        assert second.Pixel is not first.Pixel
        b = resolve_annotation(second.Pixel), resolve_annotation(second.Shade)
    finally:
        sys.modules.pop("kx_reloaded_model", None)
    assert a == b == (canon("Object", "Pixel"), canon("Enum", "Shade"))
    # The scratch registry now serves the current definitions.
    assert _scratch_registry().has_class_by_type(second.Pixel)


@pytest.fixture
def fresh_scratch(monkeypatch):
    monkeypatch.setattr(signature_extraction, "_scratch_registry_singleton", None)


def test_scratch_registry_is_created_once_and_kept(fresh_scratch):
    scratch = _scratch_registry()
    assert scratch is _scratch_registry() is signature_extraction._scratch_registry_singleton
    assert resolve_annotation(m.Holder) == canon("Object", "Holder")
    assert _scratch_registry() is scratch
    assert scratch.has_class_by_type(m.Holder) and scratch.has_class_by_type(m.Point)
    known = list(scratch._classes)
    assert resolve_annotation(typing.Optional[m.Holder]) == canon("Object", "Holder", none=True)
    assert list(scratch._classes) == known
    # A refused annotation leaves what was registered before.
    with pytest.raises(ValueError):
        resolve_annotation(str)
    assert _scratch_registry() is scratch and list(scratch._classes) == known


def test_absurdly_deep_annotation_raises_the_hosts_recursion_error():
    deep = int
    for _ in range(200_000):
        deep = list[deep]
    with pytest.raises(RecursionError):
        resolve_annotation(deep)
    with pytest.raises(RecursionError):
        _register_referenced_dataclasses(deep, DataclassRegistry())


def test_eval_namespace():
    import kestrix.modelling

    ns = _annotation_eval_namespace()
    assert ns is not _annotation_eval_namespace()
    assert ns["np"] is np and ns["numpy"] is np and ns["list"] is list and ns["typing"] is typing
    assert ns["Optional"] is typing.Optional and ns["Annotated"] is typing.Annotated and ns["Union"] is typing.Union
    assert (ns["int"], ns["float"], ns["bool"]) == (int, float, bool)
    assert ns["Rank"] is kestrix.modelling.Rank


def test_register_referenced_dataclasses_walk():
    reg = DataclassRegistry()
    _register_referenced_dataclasses(typing.Optional[typing.Annotated[list[m.Holder], "meta"]], reg)
    assert reg.has_class_by_type(m.Holder) and reg.has_class_by_type(m.Point)
    reg2 = DataclassRegistry()
    _register_referenced_dataclasses(tuple[m.Point], reg2)
    _register_referenced_dataclasses(int | m.Point, reg2)
    assert [c.__name__ for c in reg2._classes] == ["Point"]


# ---- canonical form ------------------------------------------------------------------

@pytest.mark.parametrize(
    "record, expected",
    [
        (ti("Int", compare=True), canon("Int")),
        ({**ti("Float"), "storage_class": "ssa"}, canon("Float")),
        ({"eo_runtime_type": "Int"}, canon("Int")),
        (ti("Int", is_const=False), canon("Int")),
        (ti("Object", "KX!NDArray", ndarray_dtype="int64"), canon("Object", "KX!NDArray", ndarray_dtype="int64",
                                                                 ndarray_rank=1)),
        (ti("Int", ndarray_dtype="int64", ndarray_rank=2), canon("Int")),
        (ti("Int", eo_union_members=[ti("Int")]), canon("Int")),
        (ti("Float", level=1, none=1, is_const=1), canon("Float", level=1, none=True, const=True)),
    ],
)
def test_canonical_type_info(record, expected):
    result = canonical_type_info(record)
    assert result == expected and list(result) == list(expected)


def test_canonical_union_is_recursive_and_leaves_the_input_alone():
    members = [ti("Int", compare=True), ti("Object", "KX!NDArray", ndarray_dtype="bool_")]
    record = ti("Union", eo_union_members=members)
    result = canonical_type_info(record)
    assert result["eo_union_members"] == [canon("Int"), canon("Object", "KX!NDArray", ndarray_dtype="bool_",
                                                                  ndarray_rank=1)]
    assert record["eo_union_members"] is members and members[0] == ti("Int", compare=True)


@pytest.mark.parametrize(
    "record, error, text",
    [
        (ti("Object", "KX!NDArray"), AssertionError, "KX!NDArray TypeInfo is missing its required ndarray_dtype"),
        (ti("Union"), AssertionError, "Union TypeInfo is missing its required eo_union_members"),
        ({"instance_type": ""}, KeyError, "eo_runtime_type"),
    ],
)
def test_canonical_type_info_failures(record, error, text):
    with pytest.raises(error, match=text):
        canonical_type_info(record)
