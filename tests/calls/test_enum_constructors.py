"""EnumClass(i): one CAST to the enum's type, the enum registered on first use."""

import pytest

from kestrix.interpreter.expressions.call_enum_constructors import compile_enum_constructor_call

from . import models as m
from . import models_other as other
from .harness import Resolver, compile_model, error_of, expr, make_ctx, message

INT = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}


def enums(classes):
    reg = classes._enum_registry
    return [(reg.get_qualified_name(e), e) for e in (m.Color, m.Shade, other.Tone) if reg.is_registered(e)]


def test_enum_from_int_casts_and_registers_the_enum():
    resolver = Resolver()
    c = compile_model(m.enum_from_int, resolver)
    load, cast = c.records()
    assert load["op"] == "LOAD_CONST" and c.type(load["temp"]) == "Int"
    assert cast == {"op": "CAST", "src_temp": load["temp"], "temp": cast["temp"]}
    assert c.type(cast["temp"]) == "Enum(Color)"
    assert enums(c.classes) == [("Color", m.Color)]
    assert resolver.calls == ["Color"]


def test_through_a_module_attribute_chain():
    c = compile_model(m.enum_through_module)
    cast = c.records()[-1]
    assert c.temp_types[cast["temp"]]["instance_type"] == "Tone"
    assert enums(c.classes) == [("other.Tone", other.Tone)]


@pytest.mark.parametrize("func", [m.enum_from_bool, m.enum_out_of_range])
def test_accepted_without_a_range_check(func):
    c = compile_model(func)
    assert c.ops() == ["LOAD_CONST", "CAST"]


def test_a_second_construction_finds_the_enum_registered():
    c = compile_model(m.enum_twice)
    assert c.ops() == ["CAST", "MOVE", "LOAD_CONST", "CAST"]
    assert enums(c.classes) == [("Color", m.Color)]


@pytest.mark.parametrize("func, text", [
    (m.enum_from_float, "Enum constructor 'Color' requires an integer argument (Int or Bool), got Float"),
    (m.enum_from_other_enum, "Enum constructor 'Color' requires an integer argument (Int or Bool), got Enum(Shade)"),
    (m.enum_from_list, "Enum constructor 'Color' requires an integer argument (Int or Bool), got list[Int]"),
    (m.enum_keyword, "Enum constructor 'Color' does not support keyword arguments"),
    (m.enum_no_argument, "Enum constructor 'Color' requires exactly one argument (an integer)"),
    (m.enum_two_arguments, "Enum constructor 'Color' requires exactly one argument (an integer)"),
])
def test_refusals(func, text):
    assert message(error_of(func)) == text


def test_a_refused_argument_registers_nothing():
    ctx = make_ctx(m.enum_from_float)
    with pytest.raises(ValueError):
        compile_enum_constructor_call(expr("Color(1.0)"), m.Color, "Color", lambda n: [99], None, None, None,
                                      None, "f", None, None, ctx)
    assert not ctx.dataclass_registry._enum_registry.is_registered(m.Color)


def test_an_enum_that_breaks_the_rules_is_refused_by_the_registry():
    err = error_of(m.enum_invalid_class)
    assert "Broken" in str(err)


@pytest.mark.parametrize("values, text", [
    ([], "Cannot use statement-only expression in Enum constructor. Expressions like list.append() and "
         "list.sort() don't return a value and can only be used as statements in Morvel compiled code."),
    ([0, 0], "Enum constructor requires single value, but got 2 value(s)"),
    ([99], "Cannot determine type of argument to enum constructor 'Color'"),
])
def test_argument_value_errors(values, text):
    ctx = make_ctx(params={"n": INT})
    with pytest.raises(ValueError) as info:
        compile_enum_constructor_call(expr("Color(f())"), m.Color, "Color", lambda n: list(values), None, None,
                                      None, None, "g", None, None, ctx)
    assert str(info.value) == "In function 'g': " + text


def test_the_labels_hook_sees_the_record_before_it_is_added():
    ctx = make_ctx(params={"n": INT})
    seen = []

    def hook(record):
        seen.append(dict(record))
        record["labels"] = ["l1"]

    (t,) = compile_enum_constructor_call(expr("Color(n)"), m.Color, "Color", lambda n: [0], None, None, None,
                                         hook, "f", None, None, ctx)
    assert seen == [{"op": "CAST", "src_temp": 0, "temp": t}]
    assert ctx.current_block.instructions[-1]["op"] == "CAST"
