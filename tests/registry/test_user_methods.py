import pytest

from kestrix.interpreter.dataclass_registry import DataclassRegistry, _user_defined_eq, _user_defined_hash

from . import models_methods as mm

EQ_REQ = "def __eq__(self, other: Box) -> bool (non-nullable 'other'; '!=' compiles to the negation automatically)"
HASH_REQ = "def __hash__(self) -> int (consistent with __eq__: equal objects must return equal hashes)"
LEN_REQ = "def __len__(self) -> int"
GET_REQ = "def __getitem__(self, i: int) -> T (single int index; slices/tuples are not supported)"
SET_REQ = "def __setitem__(self, i: int, value: T) -> None (single int index; slices/tuples are not supported)"


def msg(dunder, reason, required):
    return f"Dataclass 'Box': invalid {dunder} signature — {reason}. Required: {required}."


@pytest.fixture
def reg():
    r = DataclassRegistry()
    r.add_dataclasses([mm.Box, mm.SubBox])
    return r


@pytest.mark.parametrize(
    "gate, method",
    [
        ("_validate_user_eq", mm.eq_ok),
        ("_validate_user_hash", mm.hash_ok),
        ("_validate_user_len", mm.len_ok),
        ("_validate_user_getitem", mm.get_ok),
        ("_validate_user_setitem", mm.set_ok),
        ("_validate_user_setitem", mm.set_no_return),
        ("_validate_user_setitem", mm.Box.__setitem__),
    ],
)
def test_admitted_methods(reg, gate, method):
    assert getattr(reg, gate)(mm.Box, "Box", method) is None


UNKNOWN = "cannot resolve annotations (name 'Nowhere' is not defined)"


@pytest.mark.parametrize(
    "gate, method, dunder, reason, required",
    [
        ("_validate_user_eq", mm.eq_optional, "__eq__",
         f"'other' must be annotated as 'Box' (non-nullable), got typing.Optional[{mm.__name__}.Box]", EQ_REQ),
        ("_validate_user_eq", mm.eq_subclass, "__eq__",
         f"'other' must be annotated as 'Box' (non-nullable), got <class '{mm.__name__}.SubBox'>", EQ_REQ),
        ("_validate_user_eq", mm.eq_three, "__eq__", "expected exactly (self, other), got 3 parameter(s)", EQ_REQ),
        ("_validate_user_eq", mm.eq_varargs, "__eq__", "*args/**kwargs are not supported", EQ_REQ),
        ("_validate_user_eq", mm.eq_kwargs, "__eq__", "*args/**kwargs are not supported", EQ_REQ),
        ("_validate_user_eq", mm.eq_default, "__eq__", "'other' must not have a default", EQ_REQ),
        ("_validate_user_eq", mm.eq_no_return, "__eq__", "return type must be annotated as 'bool'", EQ_REQ),
        ("_validate_user_eq", mm.eq_unannotated, "__eq__", "'other' must be annotated", EQ_REQ),
        ("_validate_user_eq", mm.eq_unknown, "__eq__", UNKNOWN, EQ_REQ),
        ("_validate_user_eq", 3, "__eq__", "cannot inspect the signature", EQ_REQ),
        ("_validate_user_hash", mm.hash_bool, "__hash__", "return type must be annotated as 'int'", HASH_REQ),
        ("_validate_user_hash", mm.hash_two, "__hash__", "expected exactly (self), got 2 parameter(s)", HASH_REQ),
        ("_validate_user_len", mm.len_bool, "__len__", "return type must be annotated as 'int'", LEN_REQ),
        ("_validate_user_len", mm.len_plain, "__len__", "return type must be annotated as 'int'", LEN_REQ),
        ("_validate_user_len", mm.len_two, "__len__", "expected exactly (self), got 2 parameter(s)", LEN_REQ),
        ("_validate_user_len", 3, "__len__", "cannot inspect the signature", LEN_REQ),
        ("_validate_user_getitem", mm.get_no_return, "__getitem__", "the return type must be annotated (and not None)",
         GET_REQ),
        ("_validate_user_getitem", mm.get_none, "__getitem__", "the return type must be annotated (and not None)",
         GET_REQ),
        ("_validate_user_getitem", mm.get_unannotated, "__getitem__", "the index parameter must be annotated as 'int'",
         GET_REQ),
        ("_validate_user_getitem", mm.get_bool, "__getitem__", "the index parameter must be annotated as 'int'",
         GET_REQ),
        ("_validate_user_getitem", mm.get_default, "__getitem__", "the index parameter must not have a default",
         GET_REQ),
        ("_validate_user_getitem", mm.get_two, "__getitem__", "expected exactly (self, i), got 3 parameter(s)",
         GET_REQ),
        ("_validate_user_getitem", mm.get_unknown, "__getitem__", UNKNOWN, GET_REQ),
        ("_validate_user_setitem", mm.set_int, "__setitem__", "the return type must be None (or unannotated)", SET_REQ),
        ("_validate_user_setitem", mm.set_two, "__setitem__", "expected exactly (self, i, value), got 2 parameter(s)",
         SET_REQ),
        ("_validate_user_setitem", mm.set_four, "__setitem__",
         "expected exactly (self, i, value), got 4 parameter(s)", SET_REQ),
        ("_validate_user_setitem", mm.set_two_defaults, "__setitem__",
         "expected exactly (self, i, value), got 2 parameter(s)", SET_REQ),
        ("_validate_user_setitem", mm.set_value_default, "__setitem__", "parameters must not have defaults", SET_REQ),
        ("_validate_user_setitem", mm.set_index_default, "__setitem__", "parameters must not have defaults", SET_REQ),
        ("_validate_user_setitem", mm.set_unknown, "__setitem__", UNKNOWN, SET_REQ),
        ("_validate_user_setitem", mm.set_bool, "__setitem__", "the index parameter must be annotated as 'int'",
         SET_REQ),
        ("_validate_user_setitem", mm.set_unannotated_index, "__setitem__",
         "the index parameter must be annotated as 'int'", SET_REQ),
        ("_validate_user_setitem", mm.set_unannotated_value, "__setitem__", "the value parameter must be annotated",
         SET_REQ),
        ("_validate_user_eq", None, "__eq__", "cannot inspect the signature", EQ_REQ),
        ("_validate_user_hash", None, "__hash__", "cannot inspect the signature", HASH_REQ),
        ("_validate_user_len", None, "__len__", "cannot inspect the signature", LEN_REQ),
        ("_validate_user_getitem", None, "__getitem__", "cannot inspect the signature", GET_REQ),
        ("_validate_user_setitem", None, "__setitem__", "cannot inspect the signature", SET_REQ),
        ("_validate_user_eq", mm.NoSignature(), "__eq__", "cannot inspect the signature", EQ_REQ),
        ("_validate_user_len", mm.len_unready, "__len__", "cannot resolve annotations (the model is not ready)",
         LEN_REQ),
        ("_validate_user_getitem", mm.get_unready, "__getitem__", "cannot resolve annotations (no such table)",
         GET_REQ),
    ],
)
def test_refused_methods(reg, gate, method, dunder, reason, required):
    before = (reg._classes, reg._class_user_dunders, reg._class_has_user_eq)
    with pytest.raises(ValueError) as err:
        getattr(reg, gate)(mm.Box, "Box", method)
    assert str(err.value) == msg(dunder, reason, required)
    # The error caught for an unreadable signature or annotations is hidden,
    # as `raise ... from None` does: neither cause nor context.
    assert err.value.__cause__ is None and err.value.__context__ is None
    assert err.value.__suppress_context__ is reason.startswith(("cannot inspect", "cannot resolve"))
    assert (reg._classes, reg._class_user_dunders, reg._class_has_user_eq) == before


@pytest.mark.parametrize("gate, method", [
    ("_validate_user_len", mm.len_stopped),
    ("_validate_user_eq", mm.StoppedSignature()),
])
def test_an_error_outside_the_exception_family_goes_on(reg, gate, method):
    with pytest.raises(mm.Stopped):
        getattr(reg, gate)(mm.Box, "Box", method)


def test_registration_records_user_methods():
    reg = DataclassRegistry()
    reg.add_dataclasses([mm.Plain, mm.FrozenPlain, mm.Point, mm.Hashed, mm.SubPoint, mm.Box, mm.SubBox, mm.OnlySet,
                         mm.LooksGenerated])
    assert reg._class_has_user_eq == {
        "Box": False, "FrozenPlain": False, "Hashed": True, "LooksGenerated": False, "OnlySet": False,
        "Plain": False, "Point": True, "SubBox": False, "SubPoint": False}
    assert {n for n, v in reg._class_has_user_hash.items() if v} == {"Hashed"}
    assert reg._class_user_dunders["Box"] == {"__len__", "__getitem__", "__setitem__"}
    assert reg._class_user_dunders["OnlySet"] == {"__setitem__"}
    assert reg._class_user_dunders["SubBox"] == set() and reg._class_user_dunders["Plain"] == set()
    assert reg.has_user_eq("Point") and not reg.has_user_hash("Point") and reg.has_user_hash("Hashed")
    assert reg.has_user_dunder("Box", "__len__") and not reg.has_user_dunder("Box", "__iter__")
    assert not reg.has_user_dunder("Nope", "__len__") and not reg.has_user_eq("Nope")


@pytest.mark.parametrize(
    "cls, message",
    [
        (mm.HashOnly, "Dataclass 'HashOnly' defines __hash__ without __eq__: classes with generated equality get a "
                      "generated deep_hash, so a user __hash__ would be ignored. Define __eq__ and __hash__ together, "
                      "or remove __hash__."),
        (mm.HashNoEq, "Dataclass 'HashNoEq' defines __hash__ without __eq__: classes with generated equality get a "
                      "generated deep_hash, so a user __hash__ would be ignored. Define __eq__ and __hash__ together, "
                      "or remove __hash__."),
        (mm.WithNe, "Dataclass 'WithNe' defines __ne__, which is not supported: '!=' always compiles to the negation "
                    "of __eq__ (Python's default delegation). Remove __ne__ and define __eq__ only."),
        (mm.EqNotCallable, "Dataclass 'EqNotCallable': invalid __eq__ signature — cannot inspect the signature. "
                           "Required: def __eq__(self, other: EqNotCallable) -> bool (non-nullable 'other'; '!=' "
                           "compiles to the negation automatically)."),
        (mm.LenNotCallable, "Dataclass 'LenNotCallable': invalid __len__ signature — cannot inspect the signature. "
                            "Required: def __len__(self) -> int."),
        (mm.LenThenBadGet, "Dataclass 'LenThenBadGet': invalid __getitem__ signature — the return type must be "
                           "annotated (and not None). Required: " + GET_REQ + "."),
    ],
)
def test_registration_refusals(cls, message):
    reg = DataclassRegistry()
    with pytest.raises(ValueError) as err:
        reg.add_dataclasses([cls])
    assert str(err.value) == message
    assert err.value.__cause__ is None and err.value.__context__ is None
    assert err.value.__suppress_context__ is ("cannot inspect" in message)
    assert reg._classes == [] and reg._class_has_user_eq == {} and reg._class_user_dunders == {}


def test_type_binding_of_the_class_name_decides_the_identity_test():
    reg = DataclassRegistry()
    reg._type_bindings["Point"] = mm.Plain
    with pytest.raises(ValueError) as err:
        reg.add_dataclasses([mm.Point])
    assert str(err.value).endswith(f"— 'other' must be annotated as 'Point' (non-nullable), got <class "
                                   f"'{mm.__name__}.Plain'>. Required: def __eq__(self, other: Point) -> bool "
                                   "(non-nullable 'other'; '!=' compiles to the negation automatically).")
    reg._type_bindings["Point"] = mm.Point
    reg.add_dataclasses([mm.Point])
    assert reg.has_user_eq("Point")


def test_finding_user_methods():
    assert _user_defined_eq(mm.Plain) is None and _user_defined_hash(mm.FrozenPlain) is None
    assert _user_defined_eq(mm.Point) is mm.Point.__dict__["__eq__"]
    assert _user_defined_hash(mm.Point) is None  # __hash__ = None next to a user __eq__
    assert _user_defined_eq(mm.LooksGenerated) is None
    assert _user_defined_eq(mm.EqNotCallable) == 3


def test_method_hints(reg):
    hints = reg._method_hints(mm.Box, mm.Box.__setitem__)
    assert hints == {"key": int, "item": mm.Box, "return": type(None)}
