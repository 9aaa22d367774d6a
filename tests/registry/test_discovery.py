import pytest

from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.datamodel_builder import _discover_dataclasses

from . import models_discovery as md
from . import models_discovery_other as other


def names(classes):
    return [c.__name__ for c in classes]


def test_the_class_registry_module_holds_the_discovery_function():
    from kestrix.interpreter import dataclass_registry

    assert dataclass_registry._discover_dataclasses is _discover_dataclasses


def test_no_roots():
    assert _discover_dataclasses([]) == []
    assert _discover_dataclasses([], existing={md.Z, md.D}) == [md.D, md.Z]


def test_cycle_through_nested_optional_lists_is_walked_once():
    assert _discover_dataclasses([md.Z, md.A, md.Z]) == [md.A, md.B, md.Z]


def test_forms_that_lead_nowhere_and_forms_that_lead_somewhere():
    assert _discover_dataclasses([md.C]) == [md.C]
    assert _discover_dataclasses([md.F]) == [md.E, md.F, md.G]


def test_existing_classes_are_part_of_the_result_without_walk():
    assert _discover_dataclasses([md.B], existing=[md.A, md.Plain]) == [md.A, md.B, md.Plain]


def test_same_named_classes_keep_walk_order():
    assert _discover_dataclasses([md.K]) == [md.K, md.Point, other.Point]


def test_root_that_is_not_a_dataclass():
    with pytest.raises(TypeError) as err:
        _discover_dataclasses([md.Plain])
    assert str(err.value) == f"{md.Plain!r} is not a dataclass"


def test_unresolvable_forward_reference():
    with pytest.raises(TypeError) as err:
        _discover_dataclasses([md.Dangling])
    assert str(err.value) == (
        "Unable to resolve a forward reference while inspecting Dangling: name 'Missing' is not defined. If "
        "referenced classes are defined inside a function, pass them as roots or define them at module scope."
    )
    assert isinstance(err.value.__cause__, NameError)


def test_local_classes_resolve_through_the_roots_and_bindings():
    la, lb = md.make_local_pair()
    assert _discover_dataclasses([la, lb]) == [la, lb]
    with pytest.raises(TypeError, match="^Unable to resolve a forward reference while inspecting LocalA"):
        _discover_dataclasses([la])
    assert _discover_dataclasses([la], type_bindings={"LocalB": lb}) == [la, lb]


def test_discovery_failure_leaves_registry_untouched():
    reg = DataclassRegistry()
    reg.add_dataclasses([md.Z])
    with pytest.raises(TypeError):
        reg.add_dataclasses([md.Dangling])
    with pytest.raises(TypeError):
        reg.add_dataclasses([md.Plain])
    assert reg._classes == [md.Z]
    assert reg._eq_eligibility_finalized and reg._order_info_finalized and reg._constness_finalized


def test_type_binding_replaces_a_root_of_the_same_name_in_the_pool():
    la, lb = md.make_local_pair()
    assert _discover_dataclasses([la, lb], type_bindings={"LocalB": md.Z}) == [la, lb, md.Z]


def test_existing_class_replaces_root_and_binding_of_the_same_name_in_the_pool():
    la, lb = md.make_local_pair()
    _, known_b = md.make_local_pair()
    # The quoted "LocalB" of LocalA resolves to the known class, which is neither walked nor checked again.
    assert _discover_dataclasses([la], existing={known_b}, type_bindings={"LocalB": md.Z}) == [la, known_b]
    # Same-named classes keep the known ones first, then the walk's.
    assert _discover_dataclasses([la, lb], existing={known_b}) == [la, known_b, lb]


@pytest.mark.parametrize("root", [object(), 5, "A"])
def test_roots_that_are_not_classes(root):
    with pytest.raises(TypeError) as err:
        _discover_dataclasses([root])
    assert str(err.value) == f"{root!r} is not a dataclass"
