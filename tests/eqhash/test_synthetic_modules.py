"""The synthetic modules of a class registry, the execution of generated text, and the guard stubs."""

import gc
import linecache
import sys

import pytest

from kestrix.interpreter import eq_guard, generated_eq, generated_hash
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.modelling import deep_hash as hash_module

HOST_NAMES = {"__name__", "__doc__", "__package__", "__loader__", "__spec__"}


def own_names(module) -> list[str]:
    return [n for n in vars(module) if n not in HOST_NAMES and n != "__builtins__"]


@pytest.mark.parametrize("kind, prefix, doc", [
    (generated_eq, "_kx_generated_eq_", "Generated equality functions (kestrix.interpreter.generated_eq)."),
    (generated_hash, "_kx_generated_hash_", "Generated hash functions (kestrix.interpreter.generated_hash)."),
])
def test_module_name_doc_and_table_entry(kind, prefix, doc):
    registry = DataclassRegistry()
    module = kind._module_for(registry)
    assert module.__name__ == prefix + format(id(registry), "x")
    assert module.__doc__ == doc
    assert sys.modules[module.__name__] is module
    assert kind._module_for(registry) is module


def test_module_attributes_of_the_registry():
    registry = DataclassRegistry()
    assert not hasattr(registry, "_generated_eq_module")
    eq_module = generated_eq._module_for(registry)
    assert registry._generated_eq_module is eq_module
    assert not hasattr(registry, "_generated_hash_module")
    hash_mod = generated_hash._module_for(registry)
    assert registry._generated_hash_module is hash_mod
    assert hash_mod is not eq_module


def test_fresh_namespaces():
    registry = DataclassRegistry()
    eq_module = generated_eq._module_for(registry)
    hash_mod = generated_hash._module_for(registry)
    assert own_names(eq_module) == ["_kx_eq_guard_enter", "_kx_eq_guard_leave"]
    assert own_names(hash_mod) == ["_kx_hash_mix", "_kx_hash_mix_float", "_kx_eq_guard_enter", "_kx_eq_guard_leave"]
    assert eq_module._kx_eq_guard_enter is eq_guard.eq_guard_enter
    assert eq_module._kx_eq_guard_leave is eq_guard.eq_guard_leave
    assert hash_mod._kx_eq_guard_enter is eq_module._kx_eq_guard_enter
    assert hash_mod._kx_eq_guard_leave is eq_module._kx_eq_guard_leave
    assert hash_mod._kx_hash_mix is hash_module.hash_mix
    assert hash_mod._kx_hash_mix_float is hash_module.hash_mix_float


def test_second_call_creates_nothing():
    registry = DataclassRegistry()
    module = generated_eq._module_for(registry)
    entries = len(sys.modules)
    assert generated_eq._module_for(registry) is module
    assert len(sys.modules) == entries
    # destroying the registry removes the entry once, without error
    name = module.__name__
    del registry
    gc.collect()
    assert name not in sys.modules


def test_two_registries_and_destruction():
    first, second = DataclassRegistry(), DataclassRegistry()
    a = generated_eq._module_for(first)
    b = generated_eq._module_for(second)
    h = generated_hash._module_for(first)
    assert a.__name__ != b.__name__
    assert a.__name__.rsplit("_", 1)[0] == b.__name__.rsplit("_", 1)[0] == "_kx_generated_eq"
    names = (a.__name__, h.__name__)
    del first
    gc.collect()
    assert names[0] not in sys.modules and names[1] not in sys.modules
    assert sys.modules[b.__name__] is b


def test_entry_removed_before_the_registry_goes():
    registry = DataclassRegistry()
    module = generated_hash._module_for(registry)
    del sys.modules[module.__name__]
    del registry
    gc.collect()  # the registry goes finding no entry, and raises nothing
    assert module.__name__ not in sys.modules


def test_materialize_returns_the_function_bound_under_the_name():
    registry = DataclassRegistry()
    module = generated_eq._module_for(registry)
    source = "def _kx_eq_two(a):\n    return 2\n"
    func = generated_eq._materialize(source, "_kx_eq_two", module)
    key = "<kestrix-generated-eq:_kx_eq_two>"
    assert linecache.cache[key] == (len(source), None, ["def _kx_eq_two(a):\n", "    return 2\n"], key)
    assert func is module._kx_eq_two
    assert func.__module__ == module.__name__
    assert func.__code__.co_filename == key
    assert func(None) == 2
    assert linecache.getline(key, 2) == "    return 2\n"


def test_materialize_of_a_text_of_twenty_two_characters():
    registry = DataclassRegistry()
    module = generated_eq._module_for(registry)
    source = "def g():\n    return 7\n"  # 9 + 13 characters
    assert len(source) == 22
    func = generated_eq._materialize(source, "g", module)
    key = "<kestrix-generated-eq:g>"
    assert linecache.cache[key] == (22, None, ["def g():\n", "    return 7\n"], key)
    assert func() == 7 and func.__module__ == module.__name__


def test_materialize_failures_are_the_hosts_own():
    registry = DataclassRegistry()
    module = generated_eq._module_for(registry)
    with pytest.raises(SyntaxError):
        generated_eq._materialize("def (:\n", "_kx_eq_broken", module)
    with pytest.raises(KeyError):
        generated_eq._materialize("x = 1\n", "_kx_eq_missing", module)


def test_hash_side_shares_the_routines_of_equality():
    assert generated_hash._materialize is generated_eq._materialize
    assert generated_hash._operand_kind is generated_eq._operand_kind
    assert generated_hash._nested_list_spec is generated_eq._nested_list_spec
    assert generated_hash._reachable_classes is generated_eq._reachable_classes
    assert generated_hash.NONE_HASH == hash_module.NONE_HASH


def test_prefixes():
    assert (generated_eq.EQ_PREFIX, generated_eq.EQ_BODY_PREFIX, generated_eq.LIST_EQ_PREFIX,
            generated_eq.LIST_EQ_OPT_PREFIX) == ("_kx_eq__", "_kx_eq_body__", "_kx_eq_list__", "_kx_eq_list_opt__")
    assert (generated_hash.HASH_PREFIX, generated_hash.HASH_BODY_PREFIX, generated_hash.LIST_HASH_PREFIX,
            generated_hash.LIST_HASH_OPT_PREFIX) == (
        "_kx_hash__", "_kx_hash_body__", "_kx_hash_list__", "_kx_hash_list_opt__")
    assert generated_hash._PRIM_NAME == {"Int": "int", "Bool": "bool", "Float": "float"}


def test_stubs():
    assert eq_guard.eq_guard_enter() == 0.0
    assert eq_guard.eq_guard_leave() == 0.0
    assert eq_guard.eq_guard_enter.__doc__ is None
    assert eq_guard.eq_guard_enter.__annotations__ == {"return": float}


@pytest.mark.parametrize("call", [
    lambda: generated_eq._module_for(None),
    lambda: generated_eq._materialize(3, "x", None),
    lambda: generated_eq._operand_kind("Int"),
    lambda: generated_eq._operand_kind({"list_level": "deep"}),
    lambda: generated_eq._reachable_classes(1, DataclassRegistry()),
    lambda: generated_eq._reachable_classes("Nope", DataclassRegistry()),
    lambda: generated_eq._nested_list_base_name("int", "two", False),
    lambda: generated_hash._build_prim_list_source("str", 1),
    lambda: generated_hash._build_prim_list_source("int", 0),
    lambda: generated_hash._build_nested_list_source("C", 1, False),
    lambda: generated_eq._build_nested_list_source("int", 10**6, False),
    lambda: generated_hash._build_prim_list_source("int", 5000),
    lambda: generated_eq._build_nested_list_source("int", 2**70, False),
    lambda: generated_eq._ensure_functions("C", object(), None, want_list=None),
    lambda: generated_hash._ensure_nested_list_fn(("C", 1, False, "C"), None, None),
    lambda: generated_hash._ensure_prim_nested_fn(["int", 2, False, None], None, None),
    lambda: generated_hash.compile_deep_hash_call(None, None),
    lambda: generated_hash._emit_mix_of_temp(0, "Enum", None, None),
    lambda: generated_eq.compile_object_equality(None, None, "a", 1, {}, {}, None),
    lambda: generated_eq._refuse(None, None, "msg"),
    # a namespace to execute into, and a registry that can keep modules and be watched
    lambda: generated_eq._materialize("def f():\n    return 1\n", "f", None),
    lambda: generated_eq._materialize("def f():\n    return 1\n", "f", 3),
    lambda: generated_eq._module_for(object()),
    lambda: generated_hash._module_for("registry"),
    # a stand-in registry must answer what the renderers ask
    lambda: generated_eq._reachable_classes("C", object()),
    lambda: generated_hash._build_class_hash_source("C", object()),
])
def test_bad_arguments_are_value_errors(call):
    with pytest.raises(ValueError):
        call()
