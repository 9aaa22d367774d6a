"""Call classification: which compiler a call reaches, in which order, and
the three errors of the classifier itself."""

import pytest

from kestrix.interpreter.expressions.builtin_functions import BuiltinType, detect_builtin
from kestrix.interpreter.expressions.calls import _extract_qualified_name, _try_resolve_name_to_object
from kestrix.program import Program

from . import models as m
from . import models_builtin_user as builtin_user
from . import models_other as other
from . import models_rebind as rebind
from .harness import Resolver, compile_model, error_of, expr, make_ctx, message

ONLY_SIMPLE = "Only simple function calls and method calls supported (e.g., int(x) or obj.method())"


def test_unknown_plain_name_asks_the_resolver_once():
    resolver = Resolver()
    assert message(error_of(m.unknown_function, resolver)) == "Unknown function 'nosuch'"
    assert resolver.calls == ["nosuch"]


def test_unknown_dotted_name_names_its_root():
    resolver = Resolver()
    assert message(error_of(m.unknown_dotted, resolver)) == (
        "Cannot resolve 'other.nosuch'. Not found as:\n"
        "  - Function or dataclass constructor\n"
        "  - Method call (base 'other' not found as local variable or parameter)")
    assert resolver.calls == ["other.nosuch"]


@pytest.mark.parametrize("func", [m.call_of_call, m.call_of_subscript])
def test_callee_that_is_no_name_or_attribute(func):
    resolver = Resolver()
    assert message(error_of(func, resolver)) == ONLY_SIMPLE
    assert resolver.calls == []


@pytest.mark.parametrize("func, name", [(m.host_list, "list"), (m.host_isinstance, "isinstance"),
                                        (m.host_range, "range")])
def test_host_builtins_outside_the_table_are_unknown_functions(func, name):
    resolver = Resolver()
    assert message(error_of(func, resolver)) == f"Unknown function '{name}'"
    assert resolver.calls == [name]


@pytest.mark.parametrize("func, text, asked", [
    # A parameter named like a module is the receiver; its class has no such method.
    (m.parameter_named_math, "Unknown method 'Box.sqrt'. Method not found on class 'Box'", ["Box.sqrt"]),
    # The receiver expression is compiled first: its own call is looked up.
    (m.method_on_call_result, "Unknown function 'make_box'", ["make_box"]),
    (m.method_on_subscript, "Unknown method 'Box.label_of'. Method not found on class 'Box'", ["Box.label_of"]),
])
def test_receiver_expressions_take_the_method_path(func, text, asked):
    resolver = Resolver()
    err = error_of(func, resolver)
    assert message(err) == text
    assert resolver.calls == asked


def test_super_receiver_is_a_base_class_call():
    resolver = Resolver()
    assert message(error_of(m.super_call, resolver)) == (
        "super() / Base.method(self, ...) can only be used inside a method.")
    assert resolver.calls == []


def test_unregistered_dataclass_asks_the_resolver_twice():
    resolver = Resolver()
    assert message(error_of(m.unregistered_dataclass, resolver)) == "Unknown function 'Point'"
    assert resolver.calls == ["Point", "Point"]


def test_enum_constructor_needs_no_registration_first():
    resolver = Resolver()
    c = compile_model(m.enum_from_int, resolver)
    assert c.ops() == ["LOAD_CONST", "CAST"] and resolver.calls == ["Color"]


def test_print_and_sync_worlds_do_not_ask_the_resolver():
    resolver = Resolver()
    compile_model(m.print_plain, resolver)
    compile_model(m.sync_once, resolver)
    assert resolver.calls == []


def test_a_recognised_builtin_is_routed_before_the_resolver():
    resolver = Resolver()
    compile_model(m.cast_int_of_int, resolver)
    assert resolver.calls == []


@pytest.mark.parametrize("text, expected", [
    ("x", ("x", "x")),
    ("x.y", ("x.y", "x")),
    ("x.y.z", ("x.y.z", "x")),
    ("shapes.area", ("shapes.area", "shapes")),
    ("obj.method", ("obj.method", "obj")),
    ("foo().bar", (None, None)),
    ("some_dict['key'].method", (None, None)),
    ("3", (None, None)),
])
def test_extract_qualified_name(text, expected):
    assert _extract_qualified_name(expr(text)) == expected


# ---- callee resolution ---------------------------------------------------------------


def test_resolution_reads_the_compiled_functions_module():
    import heapq
    import math

    import numpy as np

    ctx = make_ctx(m.numpy_alias_call)
    assert _try_resolve_name_to_object("len", ctx) is len
    assert _try_resolve_name_to_object("math.sqrt", ctx) is math.sqrt
    assert _try_resolve_name_to_object("math.nosuch", ctx) is None
    assert _try_resolve_name_to_object("np.zeros", ctx) is np.zeros
    assert _try_resolve_name_to_object("numpy.zeros", ctx) is None
    assert _try_resolve_name_to_object("push", ctx) is heapq.heappush
    assert _try_resolve_name_to_object("nosuch", ctx) is None
    assert _try_resolve_name_to_object("nosuch.len", ctx) is None


def test_resolution_without_a_function_finds_nothing():
    ctx = make_ctx(None)
    assert _try_resolve_name_to_object("int", ctx) is None


def test_resolution_reads_only_the_function_object_of_what_it_is_given():
    import types

    assert _try_resolve_name_to_object("max", types.SimpleNamespace(func_obj=rebind.own_max)) is rebind.max
    assert _try_resolve_name_to_object("len", types.SimpleNamespace(func_obj=rebind.own_max)) is len
    assert _try_resolve_name_to_object("int", types.SimpleNamespace(func_obj=None)) is None
    assert _try_resolve_name_to_object("int", None) is None


def test_module_globals_come_before_the_host_builtins():
    ctx = make_ctx(rebind.own_max)
    assert _try_resolve_name_to_object("max", ctx) is rebind.max
    assert _try_resolve_name_to_object("int", ctx) == 5
    assert detect_builtin(_try_resolve_name_to_object("max", ctx)) is None


def test_aliases_denote_the_same_builtin():
    ctx = make_ctx(m.numpy_alias_call)
    assert detect_builtin(_try_resolve_name_to_object("np.zeros", ctx)) == (
        "numpy.zeros", BuiltinType.NUMPY_ARRAY_CREATOR)
    assert detect_builtin(_try_resolve_name_to_object("push", ctx)) == ("heapq.heappush", BuiltinType.HEAP_PUSH)
    assert detect_builtin(_try_resolve_name_to_object("np.random.default_rng", ctx)) == (
        "numpy.random.default_rng", BuiltinType.NUMPY_GENERATOR_CREATOR)


def test_a_function_whose_module_is_not_in_the_table_resolves_in_its_own_globals():
    def stray():
        return 0

    stray.__module__ = "no_such_module_anywhere"
    # Its own module's names, then the built-ins.
    assert _try_resolve_name_to_object("m.numpy_alias_call", make_ctx(stray)) is m.numpy_alias_call
    assert _try_resolve_name_to_object("len", make_ctx(stray)) is len
    assert _try_resolve_name_to_object("no_such_name_anywhere", make_ctx(stray)) is None


# ---- through the driver ------------------------------------------------------------------


def test_a_module_that_rebinds_int_no_longer_casts():
    with pytest.raises(ValueError) as info:
        Program().compile(rebind.rebound_int)
    assert message(info.value) == "Unknown function 'int'"


def _call_indices(prog, name):
    return [i["func_index"] for b in prog._function_registry.get_instructions(name)["blocks"]
            for i in b.instructions if i["op"] == "CALL"]


def test_a_module_function_named_like_a_builtin_is_a_user_call():
    prog = Program()
    prog.compile(rebind.own_max)
    registry = prog._function_registry
    assert _call_indices(prog, "own_max$Float$Float") == [registry.get_function_index("max$Float$Float")]


def test_the_driver_resolver_finds_functions_of_the_compiled_module():
    prog = Program()
    prog.compile(m.unregistered_user_function)
    registry = prog._function_registry
    assert registry.has_function("other.twice")
    assert _call_indices(prog, "unregistered_user_function$Float") == [
        registry.get_function_index("other.twice$Float")]


def test_a_builtin_is_not_captured_by_a_user_function_of_the_same_name_elsewhere():
    prog = Program()
    prog.add_function(other.int, "int")
    assert prog._function_registry.has_function("int")
    prog.compile(builtin_user.cast_here)
    (records,) = [[i["op"] for i in b.instructions]
                  for b in prog._function_registry.get_instructions("cast_here$Float")["blocks"]]
    assert records == ["CAST", "RETURN"]


def test_a_call_of_a_namesake_from_another_module_is_refused():
    from . import models_namesake_a as a
    from . import models_namesake_b as b

    for entries, here, held in (((a.helper, b.use_helper_here), b, a), ((b.use_helper_here, a.use_helper), a, b)):
        with pytest.raises(ValueError) as info:
            Program().compile(*entries)
        assert message(info.value) == (
            f"'helper' here is the function defined in '{here.__name__}' (line 4), but this program already holds "
            f"a function of that name defined in '{held.__name__}' (line 4): the functions of one program share "
            "one namespace. Please rename one of the functions.")


def test_calls_of_a_module_own_function_are_not_refused():
    from . import models_namesake_a as a

    prog = Program()
    assert prog.compile(a.helper, a.use_helper) == ["helper$Int", "use_helper$Int"]
    registry = prog._function_registry
    assert _call_indices(prog, "use_helper$Int") == [registry.get_function_index("helper$Int")]


def test_a_call_of_an_overloaded_module_function_says_what_to_write():
    from . import models_overloaded_function as ov

    prog = Program()
    assert prog.compile(ov.area) == ["area$Float$Float", "area$Patch$Float"]
    for program in (prog, Program()):
        with pytest.raises(ValueError) as info:
            program.compile(ov.call_area)
        assert message(info.value) == (
            "Function 'area' is overloaded (a union-typed parameter registered the variants area$Float$Float, "
            "area$Patch$Float), and calls choose among overloads only for methods. Make it a method of a "
            "dataclass, or write one function per parameter type.")
