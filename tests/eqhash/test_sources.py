"""The exact texts of generated equality and hash functions, their names, and their refusals."""

import dataclasses

import pytest

from kestrix.interpreter import generated_eq as geq
from kestrix.interpreter import generated_hash as gh
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.modelling.deep_hash import NONE_HASH

from . import models as m

EQ_HEAD = (
    'def {n}(a: "{c} | None", b: "{c} | None") -> bool:\n'
    "    if a is None or b is None:\n"
    "        return a is None and b is None\n"
    "    if a is b:\n"
    "        return True\n"
)


def registry_of(*classes):
    registry = DataclassRegistry()
    registry.add_dataclasses(list(classes))
    return registry


def field_eq(callee=None, f=""):
    if callee is None:
        return f"    if a.{f} != b.{f}:\n        return False\n"
    return f"    if not {callee}(a.{f}, b.{f}):\n        return False\n"


# ---- equality -------------------------------------------------------------------------------------------


def test_class_without_compared_fields():
    assert geq._build_class_eq_source("Empty", registry_of(m.Empty)) == (
        EQ_HEAD.format(n="_kx_eq__Empty", c="Empty") + "    return True\n")


def test_field_forms_in_declaration_order():
    expected = (EQ_HEAD.format(n="_kx_eq__Tagged", c="Tagged")
                + field_eq(f="color") + field_eq(f="flag") + field_eq("_kx_eq__Point", "p")
                + field_eq("_kx_eq_list__Point", "ps") + field_eq("_kx_eq_list2__int", "grid")
                + field_eq("_kx_eq__Point", "opt") + "    return True\n")
    assert geq._build_class_eq_source("Tagged", registry_of(m.Tagged)) == expected


def test_lists_of_user_eq_classes_and_nested_nullable_elements():
    registry = registry_of(m.Wallet)
    assert geq._build_class_eq_source("Wallet", registry) == (
        EQ_HEAD.format(n="_kx_eq__Wallet", c="Wallet")
        + field_eq("_kx_eq__Point", "owner") + field_eq("_kx_eq__Money", "money")
        + field_eq("_kx_eq_list__Money", "coins") + field_eq("_kx_eq_list2_opt__Point", "history")
        + field_eq(f="weights") + field_eq("_kx_eq_list3__bool", "cube") + "    return True\n")


def test_self_reference_calls_the_public_name_also_in_the_body():
    registry = registry_of(m.Node)
    body = geq._build_class_eq_source("Node", registry, "_kx_eq_body__Node")
    assert body == (EQ_HEAD.format(n="_kx_eq_body__Node", c="Node") + field_eq(f="value")
                    + field_eq("_kx_eq__Node", "next") + "    return True\n")
    assert geq._build_class_eq_source("Node", registry) == body.replace("_kx_eq_body__Node(", "_kx_eq__Node(", 1)


def test_identity_class_field_uses_the_operator_form():
    @dataclasses.dataclass
    class Holder:
        h: m.Handle
        hs: list[m.Handle]

    assert geq._build_class_eq_source("Holder", registry_of(Holder)) == (
        EQ_HEAD.format(n="_kx_eq__Holder", c="Holder") + field_eq(f="h") + field_eq(f="hs") + "    return True\n")


def test_delegators_and_wrapper():
    assert geq._build_user_delegator_source("Money", False) == (
        'def _kx_eq__Money(a: "Money", b: "Money") -> bool:\n    return a.__eq__(b)\n')
    assert geq._build_user_delegator_source("Money", True) == (
        'def _kx_eq__Money(a: "Money", b: "Money") -> bool:\n'
        "    _kx_eq_guard_enter()\n    result = a.__eq__(b)\n    _kx_eq_guard_leave()\n    return result\n")
    assert geq._build_guard_wrapper_source("Node") == (
        'def _kx_eq__Node(a: "Node | None", b: "Node | None") -> bool:\n'
        "    _kx_eq_guard_enter()\n    result = _kx_eq_body__Node(a, b)\n    _kx_eq_guard_leave()\n"
        "    return result\n")


def test_list_helpers():
    assert geq._build_list_eq_source("C", True) == (
        'def _kx_eq_list_opt__C(la: "list[C | None]", lb: "list[C | None]") -> bool:\n'
        "    if len(la) != len(lb):\n        return False\n"
        "    for i in range(len(la)):\n        ea = la[i]\n        eb = lb[i]\n"
        "        if ea is eb:\n            continue\n"
        "        if not _kx_eq__C(ea, eb):\n            return False\n    return True\n")
    assert geq._build_list_eq_source("C", False).startswith(
        'def _kx_eq_list__C(la: "list[C]", lb: "list[C]") -> bool:\n')
    assert geq._build_nested_list_source("bool", 2, False) == (
        'def _kx_eq_list2__bool(la: "list[list[bool]]", lb: "list[list[bool]]") -> bool:\n'
        "    if len(la) != len(lb):\n        return False\n"
        "    for i in range(len(la)):\n        if la[i] != lb[i]:\n            return False\n    return True\n")
    assert geq._build_nested_list_source("C", 3, True).startswith(
        'def _kx_eq_list3_opt__C(la: "list[list[list[C | None]]]", lb: "list[list[list[C | None]]]") -> bool:\n')


@pytest.mark.parametrize("call, name", [
    (lambda: geq._list_base_name("C", False), "_kx_eq_list__C"),
    (lambda: geq._list_base_name("C", True), "_kx_eq_list_opt__C"),
    (lambda: geq._nested_list_base_name("int", 2, False), "_kx_eq_list2__int"),
    (lambda: geq._nested_list_base_name("C", 3, True), "_kx_eq_list3_opt__C"),
    (lambda: gh._list_base_name("C", False), "_kx_hash_list__C"),
    (lambda: gh._list_base_name("C", True), "_kx_hash_list_opt__C"),
    (lambda: gh._prim_list_base_name("float", 1), "_kx_hash_list1__float"),
    (lambda: gh._nested_list_base_name("C", 3, True), "_kx_hash_list3_opt__C"),
    (lambda: gh._nested_list_base_name("C", 2, False), "_kx_hash_list2__C"),
])
def test_names(call, name):
    assert call() == name


EQ_REFUSALS = [
    (m.OptMoney, "field 'OptMoney.m' is Optional['Money'] and 'Money' defines __eq__, whose parameters are "
     "non-nullable; make the field non-nullable or mark it dataclasses.field(compare=False)"),
    (m.ArrayField, "field 'ArrayField.data' is an ndarray (not comparable with ==/!=); mark it "
     "dataclasses.field(compare=False) to exclude it from equality"),
    (m.ArrayListField, "field 'ArrayListField.data' is a list of ndarrays (not comparable with ==/!=); mark it "
     "dataclasses.field(compare=False) to exclude it from equality"),
    (m.GenField, "field 'GenField.rng' has built-in object type 'KX!Generator', which generated equality does not "
     "support; mark it dataclasses.field(compare=False) to exclude it from equality"),
    (m.EnumGrid, "field 'EnumGrid.cells' is a nested list of an unsupported element type (not comparable with ==/!=); "
     "mark it dataclasses.field(compare=False) to exclude it from equality"),
]


@pytest.mark.parametrize("cls, text", EQ_REFUSALS, ids=[c.__name__ for c, _ in EQ_REFUSALS])
def test_equality_refusals(cls, text):
    with pytest.raises(ValueError) as info:
        geq._build_class_eq_source(cls.__name__, registry_of(cls))
    assert str(info.value) == text


def test_lists_of_nullable_user_eq_elements_are_refused():
    @dataclasses.dataclass
    class Coins:
        flat: list[m.Money | None]

    @dataclasses.dataclass
    class CoinGrid:
        rows: list[list[m.Money | None]]

    with pytest.raises(ValueError) as info:
        geq._build_class_eq_source("Coins", registry_of(Coins))
    assert str(info.value) == (
        "field 'Coins.flat' is list['Money | None'] and 'Money' defines __eq__, whose parameters are non-nullable; "
        "use non-nullable elements or mark it dataclasses.field(compare=False)")
    with pytest.raises(ValueError) as info:
        geq._build_class_eq_source("CoinGrid", registry_of(CoinGrid), "_kx_eq_body__CoinGrid")
    assert str(info.value) == (
        "field 'CoinGrid.rows' is a nested list of 'Money | None' and 'Money' defines __eq__, whose parameters are "
        "non-nullable; use non-nullable elements or mark it dataclasses.field(compare=False)")


def test_only_the_first_refused_field_is_reported():
    @dataclasses.dataclass
    class TwoBad:
        first: list[list[m.Color]]
        second: m.NDArray[m.np.float64]

    with pytest.raises(ValueError) as info:
        geq._build_class_eq_source("TwoBad", registry_of(TwoBad))
    assert str(info.value).startswith("field 'TwoBad.first' is a nested list of an unsupported element type")


def test_user_eq_class_is_an_internal_error():
    with pytest.raises(AssertionError):
        geq._build_class_eq_source("Money", registry_of(m.Money))
    with pytest.raises(AssertionError):
        gh._build_class_hash_source("Money", registry_of(m.Money))


# ---- hashing -------------------------------------------------------------------------------------------


HASH_HEAD = 'def {n}(a: "{c} | None") -> int:\n    if a is None:\n        return ' + str(NONE_HASH) + "\n    h = 0\n"


def test_hash_without_compared_fields():
    assert gh._build_class_hash_source("Empty", registry_of(m.Empty)) == (
        HASH_HEAD.format(n="_kx_hash__Empty", c="Empty") + "    return h\n")


def test_hash_folds_in_declaration_order():
    assert gh._build_class_hash_source("Tagged", registry_of(m.Tagged)) == (
        HASH_HEAD.format(n="_kx_hash__Tagged", c="Tagged")
        + "    h = _kx_hash_mix(h, a.color.value)\n"
        + "    h = _kx_hash_mix(h, a.flag)\n"
        + "    h = _kx_hash_mix(h, _kx_hash__Point(a.p))\n"
        + "    h = _kx_hash_mix(h, _kx_hash_list__Point(a.ps))\n"
        + "    h = _kx_hash_mix(h, _kx_hash_list2__int(a.grid))\n"
        + "    h = _kx_hash_mix(h, _kx_hash__Point(a.opt))\n"
        + "    return h\n")
    assert gh._build_class_hash_source("Point", registry_of(m.Point), "_kx_hash_body__Point") == (
        HASH_HEAD.format(n="_kx_hash_body__Point", c="Point")
        + "    h = _kx_hash_mix(h, a.x)\n    h = _kx_hash_mix_float(h, a.y)\n    return h\n")


def test_hash_of_lists():
    assert gh._build_class_hash_source("Wallet", registry_of(m.Wallet)) == (
        HASH_HEAD.format(n="_kx_hash__Wallet", c="Wallet")
        + "    h = _kx_hash_mix(h, _kx_hash__Point(a.owner))\n"
        + "    h = _kx_hash_mix(h, _kx_hash__Money(a.money))\n"
        + "    h = _kx_hash_mix(h, _kx_hash_list__Money(a.coins))\n"
        + "    h = _kx_hash_mix(h, _kx_hash_list2_opt__Point(a.history))\n"
        + "    h = _kx_hash_mix(h, _kx_hash_list1__float(a.weights))\n"
        + "    h = _kx_hash_mix(h, _kx_hash_list3__bool(a.cube))\n"
        + "    return h\n")


def test_hash_delegators_and_wrapper():
    assert gh._build_user_delegator_source("Money", False) == (
        'def _kx_hash__Money(a: "Money") -> int:\n    return a.__hash__()\n')
    assert gh._build_user_delegator_source("Money", True) == (
        'def _kx_hash__Money(a: "Money") -> int:\n'
        "    _kx_eq_guard_enter()\n    result = a.__hash__()\n    _kx_eq_guard_leave()\n    return result\n")
    assert gh._build_guard_wrapper_source("Node") == (
        'def _kx_hash__Node(a: "Node | None") -> int:\n'
        "    _kx_eq_guard_enter()\n    result = _kx_hash_body__Node(a)\n    _kx_eq_guard_leave()\n    return result\n")


@pytest.mark.parametrize("call, text", [
    (lambda: gh._build_list_hash_source("C", True),
     'def _kx_hash_list_opt__C(la: "list[C | None]") -> int:\n    h = _kx_hash_mix(0, len(la))\n'
     "    for i in range(len(la)):\n        h = _kx_hash_mix(h, _kx_hash__C(la[i]))\n    return h\n"),
    (lambda: gh._build_prim_list_source("float", 1),
     'def _kx_hash_list1__float(la: "list[float]") -> int:\n    h = _kx_hash_mix(0, len(la))\n'
     "    for i in range(len(la)):\n        h = _kx_hash_mix_float(h, la[i])\n    return h\n"),
    (lambda: gh._build_prim_list_source("int", 1),
     'def _kx_hash_list1__int(la: "list[int]") -> int:\n    h = _kx_hash_mix(0, len(la))\n'
     "    for i in range(len(la)):\n        h = _kx_hash_mix(h, la[i])\n    return h\n"),
    (lambda: gh._build_prim_list_source("bool", 2),
     'def _kx_hash_list2__bool(la: "list[list[bool]]") -> int:\n    h = _kx_hash_mix(0, len(la))\n'
     "    for i in range(len(la)):\n        h = _kx_hash_mix(h, _kx_hash_list1__bool(la[i]))\n    return h\n"),
    (lambda: gh._build_nested_list_source("C", 2, True),
     'def _kx_hash_list2_opt__C(la: "list[list[C | None]]") -> int:\n    h = _kx_hash_mix(0, len(la))\n'
     "    for i in range(len(la)):\n        h = _kx_hash_mix(h, _kx_hash_list_opt__C(la[i]))\n    return h\n"),
    (lambda: gh._build_nested_list_source("C", 3, True),
     'def _kx_hash_list3_opt__C(la: "list[list[list[C | None]]]") -> int:\n    h = _kx_hash_mix(0, len(la))\n'
     "    for i in range(len(la)):\n        h = _kx_hash_mix(h, _kx_hash_list2_opt__C(la[i]))\n    return h\n"),
])
def test_hash_list_helpers(call, text):
    assert call() == text


HASH_REFUSALS = [
    (m.OptMoney, "field 'OptMoney.m' is Optional['Money'] and 'Money' defines __eq__/__hash__, whose parameters are "
     "non-nullable; make the field non-nullable or mark it dataclasses.field(compare=False)"),
    (m.ArrayField, "field 'ArrayField.data' is an ndarray (excluded from generated equality and hashing); mark it "
     "dataclasses.field(compare=False)"),
    (m.GenField, "field 'GenField.rng' has built-in object type 'KX!Generator', which generated hashing does not "
     "support; mark it dataclasses.field(compare=False)"),
    (m.EnumGrid, "field 'EnumGrid.cells' is a nested list of an unsupported element type; mark it "
     "dataclasses.field(compare=False) to exclude it from equality and hashing"),
    (m.EnumRow, "field 'EnumRow.cells' has a type generated hashing does not support (runtime type 'Enum', list "
     "level 1); mark it dataclasses.field(compare=False) to exclude it from equality and hashing"),
    (m.ArrayListField, "field 'ArrayListField.data' has a type generated hashing does not support (runtime type "
     "'Object', list level 1); mark it dataclasses.field(compare=False) to exclude it from equality and hashing"),
]


@pytest.mark.parametrize("cls, text", HASH_REFUSALS, ids=[c.__name__ for c, _ in HASH_REFUSALS])
def test_hash_refusals(cls, text):
    with pytest.raises(ValueError) as info:
        gh._build_class_hash_source(cls.__name__, registry_of(cls))
    assert str(info.value) == text


def test_hash_refusals_of_nullable_user_eq_lists():
    @dataclasses.dataclass
    class Coins:
        flat: list[m.Money | None]

    @dataclasses.dataclass
    class CoinGrid:
        rows: list[list[m.Money | None]]

    with pytest.raises(ValueError) as info:
        gh._build_class_hash_source("Coins", registry_of(Coins))
    assert str(info.value) == (
        "field 'Coins.flat' is list['Money | None'] and 'Money' defines __eq__/__hash__, whose parameters are "
        "non-nullable; use non-nullable elements or mark it dataclasses.field(compare=False)")
    with pytest.raises(ValueError) as info:
        gh._build_class_hash_source("CoinGrid", registry_of(CoinGrid))
    assert str(info.value) == (
        "field 'CoinGrid.rows' is a nested list of 'Money | None' and 'Money' defines __eq__/__hash__, whose "
        "parameters are non-nullable; use non-nullable elements or mark it dataclasses.field(compare=False)")


# ---- names that may not be written into generated text -----------------------------------------


def crafted_class(name):
    @dataclasses.dataclass
    class Crafted:
        n: int

    Crafted.__name__ = name
    Crafted.__qualname__ = name
    return Crafted


@pytest.mark.parametrize("name, rule", [
    ('C(a, b): pass\nimport os\ndef D', "is not a Python identifier"),
    ("Two Words", "is not a Python identifier"),
    ("lambda", "is a Python keyword"),
    ("None", "is a Python keyword"),
])
def test_crafted_class_names_are_refused(name, rule):
    registry = registry_of(crafted_class(name))
    text = (f"class name '{name}' {rule}; generated equality and hashing need class names that are identifiers "
            "and not keywords")
    for build in (lambda: geq._build_class_eq_source(name, registry), lambda: gh._build_class_hash_source(name, registry),
                  lambda: geq._build_list_eq_source(name, False), lambda: gh._build_list_hash_source(name, True),
                  lambda: geq._build_user_delegator_source(name, True)):
        with pytest.raises(ValueError) as info:
            build()
        assert str(info.value) == text


def test_crafted_field_names_are_refused():
    @dataclasses.dataclass(eq=False, repr=False)
    class Odd:
        n: int

    Odd.__dataclass_fields__["n"].name = "n) or (True"
    registry = registry_of(Odd)
    with pytest.raises(ValueError) as info:
        geq._build_class_eq_source("Odd", registry)
    assert str(info.value) == (
        "field 'Odd.n) or (True': the field name is not a Python identifier; generated equality and hashing need "
        "field names that are identifiers and not keywords")
    with pytest.raises(ValueError, match="^field 'Odd.n\\) or \\(True': the field name is not a Python identifier"):
        gh._build_class_hash_source("Odd", registry)


@pytest.mark.parametrize("name", ["len", "range", "list", "int", "bool", "float"])
def test_class_names_that_hide_names_generated_code_uses(name):
    registry = registry_of(crafted_class(name))
    with pytest.raises(ValueError) as info:
        gh._build_class_hash_source(name, registry)
    assert str(info.value) == (
        f"class name '{name}' hides a built-in name that generated equality and hashing use (len, range, list, int, "
        "bool, float); rename the class")


class FieldsOnly:
    """A stand-in registry that answers only what the renderers read: the fields and the user methods."""

    def __init__(self, fields, user_eq=()):
        self.fields, self.user_eq = fields, set(user_eq)

    def has_user_eq(self, name):
        return name in self.user_eq

    def class_fields(self, name):
        if name not in self.fields:
            raise ValueError(f"Class '{name}' is not registered")
        return self.fields[name]


def test_renderers_ask_a_stand_in_registry_only_about_fields_and_user_methods():
    obj = {"eo_runtime_type": "Object", "instance_type": "B"}
    registry = FieldsOnly({"A": [("n", {"eo_runtime_type": "Int"}), ("b", obj), ("bs", {**obj, "list_level": 1}),
                                 ("skip", {"eo_runtime_type": "Float", "compare": False})],
                           "B": []})
    assert geq._reachable_classes("A", registry) == ["A", "B"]
    assert geq._build_class_eq_source("A", registry) == (
        EQ_HEAD.format(n="_kx_eq__A", c="A") + field_eq(None, "n") + field_eq("_kx_eq__B", "b")
        + field_eq("_kx_eq_list__B", "bs") + "    return True\n")
    assert gh._build_class_hash_source("A", registry) == (
        f'def _kx_hash__A(a: "A | None") -> int:\n    if a is None:\n        return {NONE_HASH}\n    h = 0\n'
        "    h = _kx_hash_mix(h, a.n)\n    h = _kx_hash_mix(h, _kx_hash__B(a.b))\n"
        "    h = _kx_hash_mix(h, _kx_hash_list__B(a.bs))\n    return h\n")


@pytest.mark.parametrize("value, literal", [(12345, "12345"), (-(2**63), "-9223372036854775808"), (0, "0")])
def test_the_hash_of_none_is_written_as_the_module_holds_it(monkeypatch, value, literal):
    monkeypatch.setattr(gh, "NONE_HASH", value)
    text = gh._build_class_hash_source("Empty", registry_of(m.Empty))
    assert text.splitlines()[2] == "        return " + literal
