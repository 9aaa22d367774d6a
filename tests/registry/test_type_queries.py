"""Temp constness and list sortability answered through a real class registry."""

import pytest

from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.type_utils import is_temp_const, sortable_list_category

from . import models_analyses as ma
from . import models_registration as mr


def t(rt, it="", level=0, none=False, **extra):
    return dict({"eo_runtime_type": rt, "instance_type": it, "list_level": level, "eo_can_be_none": none}, **extra)


@pytest.fixture(scope="module")
def reg():
    r = DataclassRegistry()
    r.add_dataclasses([ma.CA, ma.Loose, ma.OrdInt, ma.P])
    return r


@pytest.mark.parametrize(
    "record, const",
    [
        (t("Object", "CA"), True),
        (t("Object", "CC", none=True), True),
        (t("Object", "Loose"), False),
        (t("Object", "Nope"), False),
        (t("Object", "KX!NoneType"), False),
        (t("Object", "KX!Generator"), False),
        (t("Object", ""), False),
        (t("Object", "KX!NDArray", ndarray_dtype="float64", is_const=True), True),
        (t("Object", "KX!NDArray", ndarray_dtype="float64"), False),
        (t("Object", "CA", 1), False),
        (t("Object", "Loose", 1, is_const=True), True),
        (t("Int", level=2, is_const=True), True),
        (t("Int"), False),
        (t("Enum", "Color"), False),
    ],
)
def test_is_temp_const(reg, record, const):
    temps = {3: dict(record, storage_class="local")}
    assert is_temp_const(3, temps, reg) is const
    assert is_temp_const(4, temps, reg) is False


def test_field_types_of_the_registry_give_temp_constness(reg):
    temps = {0: reg.get_field_type("CA", "bs"), 1: reg.get_field_type("CA", "n"), 2: reg.get_field_type("Loose", "xs")}
    assert [is_temp_const(i, temps, reg) for i in range(3)] == [True, False, False]


def test_failing_const_analysis_counts_as_not_const():
    r = DataclassRegistry()
    with pytest.raises(ValueError, match="is a BUNDLE"):
        r.add_dataclasses([mr.HoldsBundle])
    assert is_temp_const(0, {0: t("Object", "HoldsBundle")}, r) is False
    assert is_temp_const(0, {0: t("Object", "HoldsBundle")}, None) is False


@pytest.mark.parametrize(
    "list_type, expected",
    [
        (t("Int", level=1), ("li", None)),
        (t("Bool", level=1), ("lb", None)),
        (t("Float", level=1), ("lf", None)),
        (t("Object", "OrdInt", 1), ("lo", None)),
        (t("Object", "OrdInt", 1, True),
         (None, "elements may be None ('OrdInt | None'); None cannot be ordered")),
        (t("Object", "P", 1),
         (None, "its elements of type 'P' are not orderable: field 'P.b' follows the int ordering prefix and must be "
                "compare=False (only a leading run of int fields is compared; a later compared field would mix int "
                "with float)")),
        (t("Object", "Loose", 1),
         (None, "its elements of type 'Loose' are not orderable: 'Loose' is not declared @dataclass(order=True)")),
        (t("Object", "Nope", 1), (None, "its elements of type 'Nope' are not orderable: it is not orderable")),
        (t("Object", "KX!NDArray", 1, ndarray_dtype="float64"),
         (None, "elements (KX!NDArray) are not orderable")),
        (t("Object", "", 1), (None, "elements (object) are not orderable")),
        (t("Enum", "Color", 1), (None, "elements of runtime type Enum are not orderable")),
        (t("Enum", "Color", 2), (None, "elements are nested lists of Enum")),
        (t("Bool", level=2), ("lln_i", None)),
        (t("Float", level=2), ("lln_f", None)),
        (t("Object", "OrdInt", 2), (None, "elements are list[object]; list-of-object ordering is not yet supported")),
        (t("Int"), (None, "only list[list[numeric]] is sortable among nested lists (deeper nesting is not "
                          "comparable)")),
        (t("Int", level=3), (None, "only list[list[numeric]] is sortable among nested lists (deeper nesting is not "
                                   "comparable)")),
    ],
)
def test_sortable_list_category(reg, list_type, expected):
    assert sortable_list_category(list_type, reg) == expected


class RefusesToBeAsked:
    """A registry stand-in for the answers that must come without the registry."""

    def is_class_const(self, name):
        raise RuntimeError(f"is_class_const({name!r}) was asked")

    def order_info(self, name):
        raise RuntimeError(f"order_info({name!r}) was asked")

    order_ineligibility_reason = order_info


@pytest.mark.parametrize("instance_type", ["KX!NoneType", "KX!EmptyList", "KX!Generator", "KX!KXNativeGenerator", ""])
def test_temp_constness_of_markers_and_generators_does_not_ask_the_registry(instance_type):
    assert is_temp_const(0, {0: t("Object", instance_type)}, RefusesToBeAsked()) is False


@pytest.mark.parametrize(
    "list_type, expected",
    [
        (t("Object", "OrdInt", 1, True), (None, "elements may be None ('OrdInt | None'); None cannot be ordered")),
        (t("Object", "KX!Generator", 1), (None, "elements (KX!Generator) are not orderable")),
        (t("Object", "OrdInt", 2), (None, "elements are list[object]; list-of-object ordering is not yet supported")),
    ],
)
def test_sortability_decided_without_the_registry(list_type, expected):
    assert sortable_list_category(list_type, RefusesToBeAsked()) == expected


def test_registry_errors_other_than_value_and_attribute_errors_pass_through():
    with pytest.raises(RuntimeError, match="was asked"):
        is_temp_const(0, {0: t("Object", "OrdInt")}, RefusesToBeAsked())
    with pytest.raises(RuntimeError, match="was asked"):
        sortable_list_category(t("Object", "OrdInt", 1), RefusesToBeAsked())
