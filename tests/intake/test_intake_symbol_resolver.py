import dataclasses
import sys
import types

import pytest

from intake_models import resolution as model
from intake_models import resolution_helpers
from kestrix.interpreter.function_registry import FunctionRegistry
from kestrix.interpreter.symbol_resolver import SymbolResolver, _is_function, _resolve_qualified_name


class FakeClassRegistry:
    """Records registrations; answers the queries the resolver asks."""

    def __init__(self, classes=()):
        self._enum_registry = object()
        self.classes = list(classes)
        self.qualified = {}
        self.add_calls = []

    def has_class_by_type(self, cls):
        return any(c is cls for c in self.classes)

    def _resolve_name_to_type(self, name):
        for c in self.classes:
            if c.__name__ == name:
                return c
        for c in self.classes:
            if name in self.qualified.get(c, []):
                return c
        return None

    @staticmethod
    def dataclass_base(klass):
        bases = [b for b in klass.__bases__ if dataclasses.is_dataclass(b)]
        return bases[0] if len(bases) == 1 else None

    def get_canonical_name(self, cls):
        if not self.has_class_by_type(cls):
            raise ValueError(f"Unknown class '{cls.__name__}'")
        return cls.__name__

    def add_dataclasses(self, roots, qualified_names=None):
        self.add_calls.append((list(roots), qualified_names))
        for cls, name in zip(roots, qualified_names or [None] * len(roots)):
            if not self.has_class_by_type(cls):
                self.classes.append(cls)
            if name is not None and name not in self.qualified.setdefault(cls, []):
                self.qualified[cls].append(name)


class Driver:
    def __init__(self):
        self.functions = []
        self.methods = []

    def parse_signature(self, func, qualified_name):
        self.functions.append((func, qualified_name))

    def parse_method_signature(self, class_name, cls, method_part, method):
        self.methods.append((class_name, cls, method_part, method))


def make(classes=(), with_method_callback=True):
    registry = FakeClassRegistry(classes)
    driver = Driver()
    resolver = SymbolResolver(FunctionRegistry(), registry, driver.parse_signature,
                              driver.parse_method_signature if with_method_callback else None)
    return resolver, registry, driver


def test_fields_are_kept():
    fr = FunctionRegistry()
    reg = FakeClassRegistry()
    cb = Driver().parse_signature
    r = SymbolResolver(fr, reg, cb)
    assert r._function_registry is fr and r._dataclass_registry is reg
    assert r._parse_signature_callback == cb and r._parse_method_signature_callback is None
    assert r._enum_registry is reg._enum_registry


def test_method_of_registered_dataclass():
    resolver, _, driver = make([model.Box])
    assert resolver.resolve_symbol("Box.method", model.entry) is True
    assert driver.methods == [("Box", model.Box, "method", model.Box.method)] and driver.functions == []


def test_base_class_body_through_at():
    resolver, _, driver = make([model.Base, model.Child])
    assert resolver.resolve_symbol("Child.__init__@Base", model.entry) is True
    assert driver.methods == [("Child", model.Child, "__init__@Base", model.Base.__init__)]


def test_grandparent_is_not_reached_through_at():
    resolver, _, driver = make([model.Base, model.Child, model.GrandChild])
    assert resolver.resolve_symbol("GrandChild.__init__@Base", model.entry) is False
    assert driver.methods == [] and driver.functions == []


def test_longest_class_path_first():
    resolver, _, driver = make([model.Outer, model.Outer.Inner])
    assert resolver.resolve_symbol("Outer.Inner.step", model.entry) is True
    assert driver.methods == [("Inner", model.Outer.Inner, "step", model.Outer.Inner.step)]


def test_class_found_through_the_registry_when_not_in_the_module():
    resolver, registry, driver = make([resolution_helpers.Remote])
    resolution_helpers.Remote.method = lambda self: 1
    try:
        assert resolver.resolve_symbol("Remote.method", model.entry) is True
        assert driver.methods[0][:3] == ("Remote", resolution_helpers.Remote, "method")
    finally:
        del resolution_helpers.Remote.method


@pytest.mark.parametrize("classes, with_callback", [([], True), ([model.Box], False)])
def test_unregistered_class_or_no_method_callback_falls_to_the_function_step(classes, with_callback):
    resolver, _, driver = make(classes, with_callback)
    assert resolver.resolve_symbol("Box.method", model.entry) is True
    assert driver.methods == [] and driver.functions == [(model.Box.method, "Box.method")]


def test_plain_class_method_goes_to_the_function_callback():
    resolver, _, driver = make()
    assert resolver.resolve_symbol("Plain.method", model.entry) is True
    assert driver.functions == [(model.Plain.method, "Plain.method")]


@pytest.mark.parametrize("name, func", [("helper", model.helper),
                                        ("resolution_helpers.helper_add", resolution_helpers.helper_add)])
def test_functions(name, func):
    resolver, _, driver = make()
    assert resolver.resolve_symbol(name, model.entry) is True
    assert driver.functions == [(func, name)] and driver.methods == []


def test_function_resolved_twice_calls_the_callback_twice():
    resolver, _, driver = make()
    resolver.resolve_symbol("helper", model.entry)
    resolver.resolve_symbol("helper", model.entry)
    assert len(driver.functions) == 2


@pytest.mark.parametrize("name, cls", [("Box", model.Box), ("resolution_helpers.Remote", resolution_helpers.Remote)])
def test_dataclasses_are_registered_with_the_name_as_written(name, cls):
    resolver, registry, driver = make()
    assert resolver.resolve_symbol(name, model.entry) is True
    assert registry.add_calls == [([cls], [name])]
    assert driver.functions == [] and driver.methods == []
    resolver.resolve_symbol(name, model.entry)
    assert len(registry.add_calls) == 2


@pytest.mark.parametrize("name", ["len", "Plain", "not_a_function", "nothing", "missing", "Box.missing",
                                  "resolution_helpers.missing", "Child.__init__@Nope"])
def test_not_found(name):
    resolver, registry, driver = make([model.Box, model.Base, model.Child])
    assert resolver.resolve_symbol(name, model.entry) is False
    assert registry.add_calls == [] and driver.functions == [] and driver.methods == []


def test_referring_function_outside_the_module_table():
    resolver, _, driver = make([model.Box])
    orphan = types.FunctionType(model.entry.__code__, {}, "orphan")
    orphan.__module__ = "kx_no_such_module"
    assert resolver.resolve_symbol("helper", orphan) is False
    # The class registry still answers for a method.
    assert resolver.resolve_symbol("Box.method", orphan) is True
    orphan.__module__ = None
    assert resolver.resolve_symbol("Box", orphan) is False


def test_callback_errors_propagate():
    registry = FakeClassRegistry()

    def refuse(func, qualified_name):
        raise ValueError("bad signature")

    resolver = SymbolResolver(FunctionRegistry(), registry, refuse)
    with pytest.raises(ValueError, match="bad signature"):
        resolver.resolve_symbol("helper", model.entry)


# The error is made by each call: one made as the module loads would keep the
# traceback of its raise, and the resolver in it, to the process's end.
@pytest.mark.parametrize("error", [KeyError, AttributeError, TypeError])
def test_registration_errors_propagate(error):
    resolver, registry, _ = make()

    def failing(roots, qualified_names=None):
        raise error("registration failed")

    registry.add_dataclasses = failing
    with pytest.raises(error):
        resolver.resolve_symbol("Box", model.entry)


def test_resolved_name_becomes_registered_by_the_driver():
    functions = FunctionRegistry()
    registry = FakeClassRegistry()

    def parse_signature(func, qualified_name):
        functions.add_function(qualified_name, func, None, [], None, {}, [])

    resolver = SymbolResolver(functions, registry, parse_signature)
    assert not functions.has_function("helper")
    assert resolver.resolve_symbol("helper", model.entry)
    assert functions.get_function_object("helper") is model.helper


def test_is_function():
    assert _is_function(model.helper) and _is_function(lambda: 0) and _is_function(model.Box(1).method)
    assert not _is_function(model.Box) and not _is_function(len) and not _is_function(3)


def test_resolve_qualified_name():
    g = {"module": resolution_helpers, "none": None, "x": 5}
    assert _resolve_qualified_name("module", g) is resolution_helpers
    assert _resolve_qualified_name("module.helper_add", g) is resolution_helpers.helper_add
    assert _resolve_qualified_name("module.helper_add.nope", g) is None
    assert _resolve_qualified_name("missing.attr", g) is None
    assert _resolve_qualified_name("none.attr", g) is None
    assert _resolve_qualified_name("len", g) is None
    assert _resolve_qualified_name("x", g) == 5
    # An attribute name is taken whole, whatever characters it holds.
    assert _resolve_qualified_name("module.helper_add\x00tail", g) is None


@pytest.mark.parametrize("name", ["exploding.helper", "exploding.Box.method"])
def test_attribute_errors_other_than_missing_pass_through(name):
    with pytest.raises(RuntimeError, match="^cannot read "):
        _resolve_qualified_name(name, vars(model))
    resolver, _, driver = make([model.Box])
    with pytest.raises(RuntimeError, match="^cannot read "):
        resolver.resolve_symbol(name, model.entry)
    assert driver.functions == [] and driver.methods == []


def test_resolver_with_callback_cycle_is_collected():
    import gc
    import weakref

    class Program:
        def __init__(self):
            self.resolver = SymbolResolver(FunctionRegistry(), FakeClassRegistry(), self.parse)

        def parse(self, func, qualified_name):
            pass

    p = Program()
    ref = weakref.ref(p)
    del p
    gc.collect()
    assert ref() is None


def test_module_table_lookup_is_live():
    resolver, _, driver = make()
    mod = types.ModuleType("kx_live_module")
    sys.modules["kx_live_module"] = mod
    try:
        exec("def user(x):\n    return later(x)\n", mod.__dict__)
        assert resolver.resolve_symbol("later", mod.user) is False
        mod.later = model.helper
        assert resolver.resolve_symbol("later", mod.user) is True
    finally:
        del sys.modules["kx_live_module"]


class TestWithTheClassRegistry:
    """The same resolutions against the program's real class registry."""

    def make(self):
        from kestrix.interpreter.dataclass_registry import DataclassRegistry

        registry = DataclassRegistry()
        driver = Driver()
        return SymbolResolver(FunctionRegistry(), registry, driver.parse_signature,
                              driver.parse_method_signature), registry, driver

    def test_dataclass_is_registered_under_the_name_as_written(self):
        resolver, registry, _ = self.make()
        assert resolver.resolve_symbol("resolution_helpers.Remote", model.entry) is True
        assert registry.has_class_by_type(resolution_helpers.Remote)
        assert registry._resolve_name_to_type("resolution_helpers.Remote") is resolution_helpers.Remote

    def test_methods_of_registered_classes(self):
        resolver, registry, driver = self.make()
        assert resolver.resolve_symbol("Box.method", model.entry) is True  # not registered yet: a function
        assert driver.functions == [(model.Box.method, "Box.method")]
        registry.add_dataclasses([model.Child, model.Box])
        assert resolver.resolve_symbol("Box.method", model.entry) is True
        assert resolver.resolve_symbol("Child.__init__@Base", model.entry) is True
        assert driver.methods == [("Box", model.Box, "method", model.Box.method),
                                  ("Child", model.Child, "__init__@Base", model.Base.__init__)]
