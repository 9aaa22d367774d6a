import math

import pytest

from kestrix.interpreter.constant_registry import ConstantRegistry


@pytest.fixture
def reg():
    return ConstantRegistry()


def test_fresh_registry_has_empty_pools(reg):
    assert reg.int_constants == [] and reg.float_constants == [] and reg.string_constants == []
    assert reg.constant_to_index == {}


def test_pools_are_the_registrys_own_lists(reg):
    ints, floats, strings = reg.int_constants, reg.float_constants, reg.string_constants
    reg.register_int(3)
    reg.register_float(2.5)
    reg.register_string("a")
    assert reg.int_constants is ints and reg.float_constants is floats and reg.string_constants is strings
    assert ints == [3] and floats == [2.5] and strings == ["a"]


@pytest.mark.parametrize(
    "method, values, expected_indices, expected_pool",
    [
        ("register_int", [7, 7], [0, 0], [7]),
        ("register_int", [7, 8, 7, 9], [0, 1, 0, 2], [7, 8, 9]),
        ("register_int", [True, 1, False, 0], [0, 0, 1, 1], [True, False]),
        ("register_int", [2**70, 2**70], [0, 0], [2**70]),
        ("register_float", [2, 2.0], [0, 0], [2]),
        ("register_float", [1.5, -1.5, 1.5], [0, 1, 0], [1.5, -1.5]),
        ("register_string", ["", "a", "", "a"], [0, 1, 0, 1], ["", "a"]),
    ],
)
def test_registration_deduplicates_within_a_pool(reg, method, values, expected_indices, expected_pool):
    assert [getattr(reg, method)(v) for v in values] == expected_indices
    pool = {"register_int": reg.int_constants, "register_float": reg.float_constants,
            "register_string": reg.string_constants}[method]
    assert pool == expected_pool
    assert [type(v) for v in pool] == [type(v) for v in expected_pool]


def test_pools_count_separately(reg):
    assert (reg.register_int(5), reg.register_float(5.0), reg.register_string("5")) == (0, 0, 0)
    assert reg.constant_to_index == {("int", 5): 0, ("float", 5.0): 0, ("string", "5"): 0}


@pytest.mark.parametrize("first, second", [(0.0, -0.0), (-0.0, 0.0)])
def test_the_sign_of_zero_is_kept(reg, first, second):
    assert reg.register_float(first) == 0
    assert reg.register_float(second) == 1
    assert reg.register_float(first) == 0 and reg.register_float(second) == 1
    assert [math.copysign(1.0, v) for v in reg.float_constants] == [math.copysign(1.0, first),
                                                                      math.copysign(1.0, second)]


@pytest.mark.parametrize("other", ["-0.0", ("-0.0",), -0.0 + 0.0])
def test_negative_zero_shares_its_slot_with_no_other_value(reg, other):
    assert reg.register_float(-0.0) == 0
    assert reg.register_float(other) == 1
    assert reg.register_float(-0.0) == 0
    assert len(reg.constant_to_index) == len(reg.float_constants) == 2
    assert [(kind, repr(value)) for kind, value in reg.constant_to_index][0] == ("float", "-0.0")


def test_false_shares_the_positive_zero_slot_only(reg):
    assert reg.register_float(-0.0) == 0
    assert reg.register_float(False) == 1
    assert reg.register_float(0.0) == 1


def test_nan_is_matched_by_identity(reg):
    nan = float("nan")
    assert reg.register_float(nan) == 0
    assert reg.register_float(nan) == 0
    assert reg.register_float(float("nan")) == 1


def test_getters_index_like_lists(reg):
    for v in (10, 20, 30):
        reg.register_int(v)
    reg.register_string("")
    assert reg.get_int(0) == 10 and reg.get_int(-1) == 30
    assert reg.get_string(0) == ""
    with pytest.raises(IndexError, match="list index out of range"):
        reg.get_string(len(reg.string_constants))
    with pytest.raises(IndexError):
        reg.get_float(0)
    with pytest.raises(IndexError):
        reg.get_int(2**70)
    with pytest.raises(TypeError, match="list indices must be integers"):
        reg.get_int("0")


@pytest.mark.parametrize("method, pool", [("register_int", "int_constants"), ("register_float", "float_constants"),
                                          ("register_string", "string_constants")])
def test_values_are_stored_unchecked(reg, method, pool):
    marker = object()
    assert getattr(reg, method)(None) == 0 and getattr(reg, method)(marker) == 1 and getattr(reg, method)(None) == 0
    assert getattr(reg, pool)[0] is None and getattr(reg, pool)[1] is marker


def test_unhashable_value_stores_nothing(reg):
    with pytest.raises(TypeError):
        reg.register_int([1])
    assert reg.int_constants == [] and reg.constant_to_index == {}


class _Module:
    def __init__(self):
        self.calls = []

    def set_constants(self, *args):
        self.calls.append(args)
        return "ignored"


def test_transfer_hands_over_the_pool_objects(reg):
    module = _Module()
    assert reg.transfer_to_compiled_module(module) is None
    reg.register_int(1)
    reg.transfer_to_compiled_module(module)
    assert len(module.calls) == 2
    for ints, floats, strings in module.calls:
        assert ints is reg.int_constants and floats is reg.float_constants and strings is reg.string_constants
    assert module.calls[1][0] == [1]


@pytest.mark.parametrize("module", [object(), None])
def test_transfer_without_set_constants_raises_attribute_error(reg, module):
    with pytest.raises(AttributeError, match="set_constants"):
        reg.transfer_to_compiled_module(module)


def test_transfer_propagates_backend_errors(reg):
    class Failing:
        def set_constants(self, *args):
            raise RuntimeError("backend refused")

    with pytest.raises(RuntimeError, match="backend refused"):
        reg.transfer_to_compiled_module(Failing())


def _reference_registration(registrations):
    """The pools, map and indices that (kind, value) keys of a host dict give."""
    from kestrix.interpreter.constant_registry import _NEGATIVE_ZERO_KEY

    pools = {"int": [], "float": [], "string": []}
    mapping, indices = {}, []
    for kind, value in registrations:
        is_negative_zero = kind == "float" and isinstance(value, float) and value == 0.0 and math.copysign(1.0, value) < 0
        key = (kind, _NEGATIVE_ZERO_KEY if is_negative_zero else value)
        if key not in mapping:
            mapping[key] = len(pools[kind])
            pools[kind].append(value)
        indices.append(mapping[key])
    return pools, mapping, indices


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("read_map_at", [None, 0, 25])
def test_registration_matches_host_dict_semantics(seed, read_map_at):
    import random

    rng = random.Random(seed)
    nan = float("nan")
    values = [0, 1, -1, 5, 2**53, 2**53 + 1, 2**63 - 1, -(2**63), 2**63, 2**70, True, False,
              0.0, -0.0, 1.0, 5.0, 0.5, 2.0**63, float("inf"), nan, float("nan"), 5 + 0j,
              "", "a", "5", "é", "\ud800", None, (1,)]
    registrations = [(rng.choice(["int", "float", "string"]), rng.choice(values)) for _ in range(60)]
    reg = ConstantRegistry()
    got = []
    for step, (kind, value) in enumerate(registrations):
        if step == read_map_at:
            assert isinstance(reg.constant_to_index, dict)
        got.append(getattr(reg, "register_" + kind)(value))
    pools, mapping, indices = _reference_registration(registrations)
    assert got == indices
    # The very objects registered, pool by pool.
    assert [list(map(id, p)) for p in (reg.int_constants, reg.float_constants, reg.string_constants)] == \
        [list(map(id, p)) for p in pools.values()]
    assert list(reg.constant_to_index.items()) == list(mapping.items())
