from typing import Annotated, Optional, Union

import pytest

from kestrix.interpreter import type_utils as tu

from .records import EMPTY_MARKER, NONE_MARKER, nd, rec


class Pt:
    pass


class Q:
    pass


@pytest.mark.parametrize("a,b,exact,ignoring_const", [
    (rec("Int", level=1, is_const=True), rec("Int", level=1), True, True),
    (nd("float64", 1), nd("float64"), True, False),
    (rec("Int", ndarray_dtype="float64"), rec("Int"), True, False),
    ({"eo_runtime_type": "Int", "instance_type": "", "eo_can_be_none": False}, rec("Int"), True, False),
    (rec("Object", "Pt", none=True), rec("Object", "Pt"), False, False),
    (rec("Int", storage_class="local"), rec("Int", storage_class="ssa"), True, True),
    (nd("float64", 2), nd("float64", 1), False, False),
    (nd("float64", 2), nd("float32", 2), False, False),
    (rec("Int"), rec("Bool"), False, False),
    (rec("Enum", "A"), rec("Enum", "B"), False, False),
    ({"instance_type": "Pt"}, {"instance_type": "Pt"}, True, True),
    ({"instance_type": "Pt"}, {"eo_runtime_type": "Object", "instance_type": "Pt"}, False, False),
    (rec("Int", ndarray_rank=None), rec("Int"), True, True),
    (rec("Object", "Pt", none=None), rec("Object", "Pt"), False, False),
    (rec("Object", "Pt", none=0), rec("Object", "Pt"), True, True),
    ({"eo_runtime_type": "Object", "instance_type": "Pt"}, rec("Object", "Pt"), True, False),
    ({"instance_type": "Pt"}, {"eo_runtime_type": None, "instance_type": "Pt"}, True, True),
])
def test_equalities(a, b, exact, ignoring_const):
    assert tu._types_match_exactly(a, b) is exact
    assert tu._types_match_exactly(b, a) is exact
    assert tu.types_match_ignoring_const(a, b) is ignoring_const
    assert tu.types_match_ignoring_const(b, a) is ignoring_const


@pytest.mark.parametrize("tp,expected", [
    (Optional[Pt], (Pt, True)),
    (Union[Pt, None], (Pt, True)),
    (Pt | None, (Pt, True)),
    (None | Pt, (Pt, True)),
    (Union[None, Pt], (Pt, True)),
    (Optional[list[int]], (list[int], True)),
])
def test_unwrap_optional(tp, expected):
    assert tu._unwrap_optional(tp) == expected


@pytest.mark.parametrize("tp", [Union[Pt, Q, None], Pt | Q | None, Union[Pt, Q], Pt | Q, Pt, "Pt",
                                Annotated[Optional[Pt], "meta"], None, list[Pt], int])
def test_unwrap_optional_leaves_others(tp):
    inner, optional = tu._unwrap_optional(tp)
    assert inner is tp and optional is False


class FakeRegistry:
    """Answers the class registry's questions from tables; records what it was asked."""

    def __init__(self, const=(), order=None, reasons=None, raise_on_const=None):
        self.const = set(const)
        self.order = order or {}
        self.reasons = reasons or {}
        self.raise_on_const = raise_on_const
        self.asked = []

    def is_class_const(self, name):
        self.asked.append(("is_class_const", name))
        if self.raise_on_const:
            raise self.raise_on_const
        return name in self.const

    def order_info(self, name):
        self.asked.append(("order_info", name))
        return self.order.get(name)

    def order_ineligibility_reason(self, name):
        self.asked.append(("order_ineligibility_reason", name))
        return self.reasons.get(name)


def test_is_temp_const():
    reg = FakeRegistry(const={"C"})
    temps = {
        0: rec("Object", "C", storage_class="local"),
        1: rec("Object", "D"),
        2: NONE_MARKER,
        3: rec("Object", "KX!Generator"),
        4: nd("float64", 1, is_const=True),
        5: nd("float64", 1),
        6: rec("Object", "C", 1),
        7: rec("Int", level=2, is_const=True),
        8: rec("Int"),
        9: rec("Enum", "E"),
        10: rec("Object", ""),
        11: {"list_level": 1, "is_const": True},
    }
    got = {t: tu.is_temp_const(t, temps, reg) for t in list(temps) + [99]}
    assert got == {0: True, 1: False, 2: False, 3: False, 4: True, 5: False, 6: False, 7: True, 8: False,
                   9: False, 10: False, 11: True, 99: False}
    assert reg.asked == [("is_class_const", "C"), ("is_class_const", "D")]
    assert tu.is_temp_const(0, temps, None) is False


class Refused(ValueError):
    """A refusal of the registry's own class, derived from ValueError."""


class Missing(AttributeError):
    """A class of the registry's own, derived from AttributeError."""


@pytest.mark.parametrize("exc", [ValueError("Unknown class 'C'"), Refused("no C"), AttributeError("no"),
                                 Missing("no")], ids=lambda e: type(e).__name__)
def test_is_temp_const_takes_the_registrys_refusal_for_not_const(exc):
    assert tu.is_temp_const(0, {0: rec("Object", "C")}, FakeRegistry(raise_on_const=exc)) is False


@pytest.mark.parametrize("exc", [KeyError("x"), TypeError("t"), TimeoutError("limit")], ids=lambda e: type(e).__name__)
def test_is_temp_const_lets_other_errors_through(exc):
    with pytest.raises(type(exc)) as info:
        tu.is_temp_const(0, {0: rec("Object", "C")}, FakeRegistry(raise_on_const=exc))
    assert info.value is exc


def test_is_temp_const_of_a_registry_without_the_question_is_false():
    assert tu.is_temp_const(0, {0: rec("Object", "C")}, object()) is False


@pytest.mark.parametrize("t,result", [
    (rec("Float", level=1), ("lf", None)),
    (rec("Bool", level=1), ("lb", None)),
    (rec("Int", level=1), ("li", None)),
    (rec("Object", "Ord", 1), ("lo", None)),
    (rec("Int", level=2), ("lln_i", None)),
    (rec("Bool", level=2), ("lln_i", None)),
    (rec("Float", level=2), ("lln_f", None)),
    (nd("float64", 1, list_level=1), (None, "elements (KX!NDArray) are not orderable")),
    (rec("Object", "", 1), (None, "elements (object) are not orderable")),
    (rec("Object", "Ord", 1, True), (None, "elements may be None ('Ord | None'); None cannot be ordered")),
    (rec("Object", "Plain", 1), (None, "its elements of type 'Plain' are not orderable: it has a list field")),
    (rec("Object", "Unknown", 1), (None, "its elements of type 'Unknown' are not orderable: it is not orderable")),
    (rec("Object", "Blank", 1), (None, "its elements of type 'Blank' are not orderable: it is not orderable")),
    (rec("Enum", "E", 1), (None, "elements of runtime type Enum are not orderable")),
    (rec("Enum", "E", 2), (None, "elements are nested lists of Enum")),
    (rec("Object", "Ord", 2), (None, "elements are list[object]; list-of-object ordering is not yet supported")),
    (rec("Int"), (None, "only list[list[numeric]] is sortable among nested lists (deeper nesting is not comparable)")),
    (rec("Int", level=3), (None, "only list[list[numeric]] is sortable among nested lists (deeper nesting is not comparable)")),
    ({"list_level": 1}, (None, "elements of runtime type  are not orderable")),
])
def test_sortable_list_category(t, result):
    reg = FakeRegistry(order={"Ord": ("key",)}, reasons={"Plain": "it has a list field", "Blank": ""})
    assert tu.sortable_list_category(t, reg) == result


def test_sortable_asks_the_registry_only_for_plain_user_classes():
    reg = FakeRegistry(order={"Ord": 1})
    tu.sortable_list_category(rec("Object", "Ord", 1, True), reg)
    tu.sortable_list_category(rec("Object", "KX!Generator", 1), reg)
    tu.sortable_list_category(rec("Object", "Ord", 1), reg)
    assert reg.asked == [("order_info", "Ord")]


def test_sortable_does_not_catch_registry_errors():
    with pytest.raises(AttributeError):
        tu.sortable_list_category(rec("Object", "Pt", 1), None)
