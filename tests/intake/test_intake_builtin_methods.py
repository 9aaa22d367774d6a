import pytest

from kestrix.interpreter import builtin_methods_registry as bm

FLOAT = {"eo_runtime_type": "Float", "instance_type": "", "list_level": 0, "eo_can_be_none": False}


def receiver(name):
    return {"eo_runtime_type": "Object", "instance_type": name, "list_level": 0, "eo_can_be_none": False}


def test_table_order_and_contents():
    assert [key for key, _ in bm.BUILTIN_METHODS_LIST] == [
        "KX!Generator.random", "KX!Generator.uniform", "KX!KXNativeGenerator.random", "KX!KXNativeGenerator.uniform"]
    assert list(bm.BUILTIN_METHODS) == [key for key, _ in bm.BUILTIN_METHODS_LIST]
    for key, sig in bm.BUILTIN_METHODS_LIST:
        assert bm.BUILTIN_METHODS[key] is sig
        assert list(sig) == ["inputs", "outputs", "param_names"]
    assert bm.BUILTIN_OBJECT_TYPES == {"KX!Generator", "KX!KXNativeGenerator"}


@pytest.mark.parametrize(
    "instance_type, method, inputs, names",
    [
        ("KX!Generator", "uniform", [receiver("KX!Generator"), FLOAT, FLOAT], ["self", "low", "high"]),
        ("KX!Generator", "random", [receiver("KX!Generator")], ["self"]),
        ("KX!KXNativeGenerator", "random", [receiver("KX!KXNativeGenerator")], ["self"]),
        ("KX!KXNativeGenerator", "uniform", [receiver("KX!KXNativeGenerator"), FLOAT, FLOAT],
         ["self", "low", "high"]),
    ],
)
def test_signatures(instance_type, method, inputs, names):
    sig = bm.get_builtin_method_signature(instance_type, method)
    assert sig == {"inputs": inputs, "outputs": [FLOAT], "param_names": names}
    assert bm.get_builtin_method_signature(instance_type, method) is sig
    assert bm.has_builtin_method(instance_type, method) is True
    # Every record is a separate object.
    assert len({id(t) for t in sig["inputs"] + sig["outputs"]}) == len(inputs) + 1


@pytest.mark.parametrize(
    "instance_type, method",
    [("KX!Generator", "choice"), ("KX!KXNativeGenerator", "choice"), ("KX!NDArray", "sum"),
     ("Point", "random"), ("kx!generator", "random"), ("KX!Generator", "Random"), ("KX!Generator.random", ""),
     ("KX", "Generator.random")],
)
def test_pairs_outside_the_table(instance_type, method):
    assert bm.get_builtin_method_signature(instance_type, method) is None
    assert bm.has_builtin_method(instance_type, method) is False


@pytest.mark.parametrize("name, expected", [("KX!Generator", True), ("KX!KXNativeGenerator", True),
                                            ("KX!NDArray", False), ("Point", False), ("", False)])
def test_builtin_object_types(name, expected):
    assert bm.is_builtin_object_type(name) is expected


@pytest.mark.parametrize("value", [None, 3, ["KX!Generator"]])
def test_lookups_of_values_that_are_no_names(value):
    assert bm.is_builtin_object_type(value) is False
    assert bm.has_builtin_method(value, "random") is False and bm.has_builtin_method("KX!Generator", value) is False
    assert bm.get_builtin_method_signature(value, value) is None


def test_signature_record_type_names_its_fields_in_order():
    assert list(bm.BuiltinMethodSignature.__annotations__) == ["inputs", "outputs", "param_names"]
    sig = bm.get_builtin_method_signature("KX!Generator", "random")
    assert bm.BuiltinMethodSignature(**sig) == sig
