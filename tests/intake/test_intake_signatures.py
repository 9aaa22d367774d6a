import ast
import types

import pytest

from intake_models import signatures as m
from kestrix.interpreter.ast_extraction import extract_function_ast, extract_method_from_dataclass
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.function_registry import FunctionRegistry
from kestrix.interpreter.signature_extraction import (
    _FINAL_MISPLACED_MSG,
    _extract_function_signature,
    _find_first_return_statement,
)
from kestrix.interpreter.type_mangling import base_of, mangle


def ti(runtime, instance="", level=0, none=False, **extra):
    return {"eo_runtime_type": runtime, "instance_type": instance, "list_level": level, "eo_can_be_none": none,
            **extra}


INT, FLOAT, BOOL = ti("Int"), ti("Float"), ti("Bool")


@pytest.fixture
def reg():
    r = DataclassRegistry()
    r.add_dataclasses([m.Point, m.Holder, m.Counter, m.Track, m.Odd])
    return r


def read(func, reg, with_ast=True):
    return _extract_function_signature(func, reg, extract_function_ast(func) if with_ast else None)


def read_method(cls, name, reg):
    method, node, _, _ = extract_method_from_dataclass(cls, name)
    receiver = reg.make_object_type(cls)
    return receiver, _extract_function_signature(method, reg, node, is_method=True, calling_object_type=receiver)


def defaults_of(sig):
    return [(d.has_default, d.value) for d in sig["validated_defaults"]]


def test_record_shape(reg):
    sig = read(m.scalars, reg)
    assert list(sig) == ["inputs", "outputs", "validated_defaults"]
    assert sig["inputs"] == [INT, FLOAT, BOOL] and sig["outputs"] == [INT]
    assert defaults_of(sig) == [(False, None)] * 3


def test_no_parameters(reg):
    assert read(m.no_params, reg) == {"inputs": [], "outputs": [], "validated_defaults": []}


def test_object_list_enum_array_and_generator_parameters(reg):
    sig = read(m.objects, reg)
    assert sig["inputs"] == [ti("Object", "Point"), ti("Object", "Point", none=True), ti("Object", "Point", 1),
                             ti("Enum", "Color"), ti("Float", level=2)]
    assert sig["outputs"] == [ti("Object", "Point")]
    assert reg._enum_registry.is_registered(m.Color)
    arrays = read(m.arrays, reg)
    assert arrays["inputs"] == [ti("Object", "KX!NDArray", ndarray_dtype="float64", ndarray_rank=1),
                                ti("Object", "KX!NDArray", ndarray_dtype="int64", ndarray_rank=2),
                                ti("Float", level=1, is_const=True)]
    assert read(m.generators, reg)["inputs"] == [ti("Object", "KX!Generator"), ti("Object", "KX!KXNativeGenerator")]


def test_method_receiver_comes_first_and_is_the_callers_record(reg):
    receiver, sig = read_method(m.Point, "shifted", reg)
    assert sig["inputs"][0] is receiver
    assert sig["inputs"] == [ti("Object", "Point"), FLOAT, FLOAT]
    assert sig["outputs"] == [ti("Object", "Point")]
    assert defaults_of(sig) == [(False, None), (False, None), (True, 0.0)]


def test_hand_written_init_and_post_init(reg):
    _, init = read_method(m.Counter, "__init__", reg)
    assert init["inputs"] == [ti("Object", "Counter"), INT, INT] and init["outputs"] == []
    assert defaults_of(init) == [(False, None), (False, None), (True, 1)]
    _, post = read_method(m.Track, "__post_init__", reg)
    assert post["inputs"] == [ti("Object", "Track")] and post["outputs"] == []
    assert defaults_of(post) == [(False, None)]


def test_method_without_parameters(reg):
    method = m.Odd.no_params_method
    sig = _extract_function_signature(method, reg, extract_function_ast(method), True, reg.make_object_type(m.Odd))
    assert sig["inputs"] == [] and sig["validated_defaults"] == []


def test_defaults_of_every_supported_type(reg):
    sig = read(m.defaults, reg)
    values = defaults_of(sig)
    assert values == [(True, 3), (True, 1.5), (True, True), (True, 2.0), (True, 0), (True, -0.5), (True, None),
                      (True, -4)]
    assert [type(v) for _, v in values] == [int, float, bool, float, int, float, type(None), int]
    assert sig["inputs"][6] == ti("Object", "Point", none=True)


def test_defaults_need_the_syntax_tree(reg):
    assert defaults_of(read(m.defaults, reg, with_ast=False)) == [(False, None)] * 8


def test_tree_with_more_defaults_than_parameters(reg):
    """The default nodes belong to the last parameters; when a tree holds more
    of them than the function has parameters, the first nodes are used."""
    sig = _extract_function_signature(m.scalars, reg, extract_function_ast(m.defaults))
    assert defaults_of(sig) == [(True, 3), (True, 1.5), (True, True)]


@pytest.mark.parametrize(
    "func, message",
    [
        (m.list_default, "parameter 'xs' in function 'list_default': List parameters cannot have defaults "
                         "(mutable default arguments are shared across calls). Use dataclass fields with "
                         "default_factory=list instead."),
        (m.computed_default, "parameter 'x' in function 'computed_default': Default must be a compile-time "
                             "constant, got len('ab')"),
    ],
)
def test_default_refusals(reg, func, message):
    with pytest.raises(ValueError) as info:
        read(func, reg)
    assert str(info.value) == message


def test_receiver_default_is_validated_against_the_receiver(reg):
    method = m.Odd.receiver_default
    with pytest.raises(ValueError, match=r"^parameter 'self' in method 'receiver_default': "):
        _extract_function_signature(method, reg, extract_function_ast(method), True, reg.make_object_type(m.Odd))


@pytest.mark.parametrize(
    "func, outputs",
    [
        (m.tuple_return, [INT, FLOAT]),
        (m.tuple_with_none, [INT]),
        (m.tuple_only_none, []),
        (m.returns_none_annotated, []),
        (m.proc_bare_return, []),
        (m.proc_return_none, []),
    ],
)
def test_outputs(reg, func, outputs):
    assert read(func, reg)["outputs"] == outputs


def test_unannotated_return_value_needs_the_tree_to_be_refused(reg):
    assert read(m.returns_value_unannotated, reg, with_ast=False)["outputs"] == []


UNANNOTATED_RETURN = ("Function '{}' returns a value but lacks return type annotation. Please add a return type "
                      "annotation (e.g., -> int, -> Person, -> tuple[int, float]).")


@pytest.mark.parametrize(
    "func, message",
    [
        (m.returns_value_unannotated, UNANNOTATED_RETURN.format("returns_value_unannotated")),
        (m.nested_return_first, UNANNOTATED_RETURN.format("nested_return_first")),
        (m.tuple_empty, "tuple[...] return type requires type arguments"),
        (m.bare_tuple_alias, "tuple[...] return type requires type arguments"),
        (m.unannotated_param, "Parameter 'a' in function 'unannotated_param' lacks type hint"),
        # typing.no_type_check makes the host's hints empty, whatever is written.
        (m.hints_switched_off, "Parameter 'a' in function 'hints_switched_off' lacks type hint"),
        (m.final_param, _FINAL_MISPLACED_MSG),
        (m.unsupported, "Unsupported parameter type: <class 'str'> (parameter 'x' in function 'unsupported')"),
        (m.union_same_token, "Parameter 'x' in function 'union_same_token' is a union whose members give the same "
                             "type token 'Int'; overload variants are chosen by type token, so each member must "
                             "have its own."),
        (m.star_args, "Parameter '*rest' in function 'star_args' is a *args parameter; only plain parameters "
                      "(positional or keyword, without * or / markers) are supported."),
        (m.star_kwargs, "Parameter '**extra' in function 'star_kwargs' is a **kwargs parameter; only plain "
                        "parameters (positional or keyword, without * or / markers) are supported."),
        (m.kw_only, "Parameter 'b' in function 'kw_only' is keyword-only; only plain parameters (positional or "
                    "keyword, without * or / markers) are supported."),
        (m.pos_only, "Parameter 'a' in function 'pos_only' is positional-only; only plain parameters (positional "
                     "or keyword, without * or / markers) are supported."),
    ],
)
def test_refusals(reg, func, message):
    with pytest.raises(ValueError) as info:
        read(func, reg)
    assert str(info.value) == message


@pytest.mark.parametrize("func", [m.union_return, m.union_in_tuple])
def test_union_outside_parameters_is_refused(reg, func):
    with pytest.raises(ValueError, match=r"^Union type '.*' is only allowed as a top-level function/method "
                                         r"parameter \(it declares an overload set"):
        read(func, reg)


def test_receiver_argument_checks(reg):
    with pytest.raises(ValueError) as info:
        _extract_function_signature(m.Point.shifted, reg, None, True)
    assert str(info.value) == "calling_object_type must be provided when is_method=True for function 'shifted'"
    for receiver in (ti("Object", "Point"), "Point"):
        with pytest.raises(ValueError) as info:
            _extract_function_signature(m.scalars, reg, None, False, receiver)
        assert str(info.value) == ("calling_object_type should only be provided when is_method=True for function "
                                   "'scalars'")


def test_annotated_receiver_is_refused(reg):
    method = m.Odd.annotated_receiver
    with pytest.raises(ValueError) as info:
        _extract_function_signature(method, reg, None, True, reg.make_object_type(m.Odd))
    assert str(info.value) == ("First parameter 'self' in method 'annotated_receiver' should not have a type "
                               "annotation. The type is inferred from the calling object.")


def test_method_read_as_plain_function(reg):
    with pytest.raises(ValueError) as info:
        read(m.Point.shifted, reg)
    assert str(info.value) == "Parameter 'self' in function 'shifted' lacks type hint"


def test_unresolvable_annotation_comes_first(reg):
    with pytest.raises(ValueError) as info:
        read(m.missing_annotation_then_bad_return, reg)
    assert str(info.value) == ("Cannot resolve type hints for function 'missing_annotation_then_bad_return': "
                               "name 'Undefined' is not defined")
    assert isinstance(info.value.__cause__, NameError)


def test_string_annotations_and_type_bindings(reg):
    sig = read(m.string_annotations, reg)
    assert sig["inputs"] == [ti("Object", "Point"), INT] and sig["outputs"] == [ti("Object", "Point", 1)]
    with pytest.raises(ValueError, match="^Cannot resolve type hints for function 'bound_name': ") as info:
        read(m.bound_name, reg)
    assert isinstance(info.value.__cause__, NameError)
    reg._type_bindings = {"T": m.Point}
    assert read(m.bound_name, reg)["inputs"] == [ti("Object", "Point")]


def test_module_missing_from_the_table_reads_with_empty_globals(reg):
    orphan = types.FunctionType(m.scalars.__code__, {}, "orphan")
    orphan.__annotations__ = dict(m.scalars.__annotations__)
    orphan.__module__ = "kx_not_loaded"
    assert _extract_function_signature(orphan, reg)["inputs"] == [INT, FLOAT, BOOL]


def test_registry_is_required():
    with pytest.raises(AttributeError):
        _extract_function_signature(m.scalars, None)


def test_each_call_builds_new_lists(reg):
    a, b = read(m.scalars, reg), read(m.scalars, reg)
    assert a["inputs"] == b["inputs"] and a["inputs"] is not b["inputs"] and a["inputs"][0] is not b["inputs"][0]
    assert a["validated_defaults"] is not b["validated_defaults"]


def test_union_parameter_registers_one_variant_per_member(reg):
    """A driver registers a union-typed function once per member, under the
    mangled names, and records the union-bearing signature as the template."""
    node = extract_function_ast(m.union_param)
    template = _extract_function_signature(m.union_param, reg, node)
    union = template["inputs"][0]
    assert union == ti("Union", eo_union_members=[INT, FLOAT])
    functions = FunctionRegistry()
    for member in union["eo_union_members"]:
        inputs = [member] + template["inputs"][1:]
        variant = dict(template, inputs=inputs)
        name = mangle("union_param", inputs)
        functions.add_function(name, m.union_param, node, [], None, variant, ["x", "n"])
    functions.register_template("union_param", template)
    assert functions.list_registered_functions() == ["union_param$Float$Int", "union_param$Int$Int"]
    assert functions.variants_of("union_param") == ["union_param$Int$Int", "union_param$Float$Int"]
    assert not functions.has_function("union_param")
    assert functions.get_template("union_param") is template
    assert functions.get_signature("union_param$Float$Int")["inputs"] == [FLOAT, INT]
    assert {base_of(n) for n in functions.variants_of("union_param")} == {"union_param"}


def test_union_with_a_class_member(reg):
    sig = read(m.union_typing, reg)
    assert sig["inputs"] == [ti("Union", eo_union_members=[INT, ti("Object", "Point")])]


@pytest.mark.parametrize(
    "source, line",
    [
        ("def f():\n    if x:\n        return 1\n    else:\n        return 2\n", 3),
        ("def f():\n    def g():\n        return 1\n    return 2\n", 3),
        ("def f():\n    pass\n", None),
    ],
)
def test_first_return_statement(source, line):
    found = _find_first_return_statement(ast.parse(source).body[0])
    assert (found.lineno if found is not None else None) == line
