import dataclasses
import enum
import math
import struct

import numpy as np
import pytest

from kestrix.modelling import NONE_HASH, deep_hash, hash_mix, hash_mix_float

INT64_MIN, INT64_MAX = -(2 ** 63), 2 ** 63 - 1


# Reference arithmetic written with numpy's wrapping uint64 operations, apart
# from the package's masked Python ints.
def _u64(value):
    return np.array([value % 2 ** 64], dtype=np.uint64)


def ref_hash_mix(h, v):
    z = _u64(h) * _u64(0xD6E8FEB86659FD93) + _u64(v) + _u64(0x632BE59BD9B4E019)
    z = (z ^ (z >> np.uint64(30))) * _u64(0xBF58476D1CE4E5B9)
    z = (z ^ (z >> np.uint64(27))) * _u64(0x94D049BB133111EB)
    z = z ^ (z >> np.uint64(31))
    return int(z.view(np.int64)[0])


def ref_float_bits(f):
    return int(np.array([f], dtype=np.float64).view(np.uint64)[0])


MIX_INPUTS = [(0, 0), (0, 1), (1, 0), (-1, -1), (INT64_MIN, INT64_MAX), (INT64_MAX, INT64_MIN),
              (123456789, -987654321), (NONE_HASH, 42)]


def test_none_hash_is_a_signed_64_bit_int():
    assert type(NONE_HASH) is int
    assert INT64_MIN < NONE_HASH <= INT64_MAX


@pytest.mark.parametrize("h, v", MIX_INPUTS)
def test_hash_mix_is_bit_exact(h, v):
    result = hash_mix(h, v)
    assert type(result) is int
    assert INT64_MIN <= result <= INT64_MAX
    assert result == ref_hash_mix(h, v)


@pytest.mark.parametrize("h, f", [(0, 0.0), (0, 1.0), (7, -2.5), (INT64_MIN, 1e300), (-1, 5e-324),
                                  (3, math.inf), (3, -math.inf)])
def test_hash_mix_float_folds_the_bit_pattern(h, f):
    result = hash_mix_float(h, f)
    assert INT64_MIN <= result <= INT64_MAX
    assert result == ref_hash_mix(h, ref_float_bits(f))


def test_hash_mix_depends_on_order_and_on_both_operands():
    assert hash_mix(hash_mix(0, 1), 2) != hash_mix(hash_mix(0, 2), 1)
    assert hash_mix(0, 0) != 0
    assert len({hash_mix(h, v) for h in range(20) for v in range(20)}) == 400


@pytest.mark.parametrize("h", [0, 5, INT64_MIN])
def test_negative_zero_hashes_like_zero(h):
    assert hash_mix_float(h, -0.0) == hash_mix_float(h, 0.0)
    assert deep_hash(-0.0) == deep_hash(0.0)
    assert deep_hash([0.0, -0.0]) == deep_hash([-0.0, 0.0])


def test_every_nan_hashes_alike():
    other_nan = struct.unpack("<d", struct.pack("<Q", 0x7FF0000000000001))[0]
    assert math.isnan(other_nan)
    assert hash_mix_float(1, other_nan) == hash_mix_float(1, math.nan) == hash_mix_float(1, -math.nan)


def test_operands_wrap_modulo_two_to_the_64():
    assert hash_mix(2 ** 64 + 5, 7) == hash_mix(5, 7)
    assert hash_mix(0, 2 ** 63) == hash_mix(0, INT64_MIN)


def test_numpy_numbers_are_accepted():
    assert hash_mix(np.int64(3), np.int32(4)) == hash_mix(3, 4)
    assert hash_mix_float(0, np.float32(0.5)) == hash_mix_float(0, 0.5)


@pytest.mark.parametrize("call, message", [
    (lambda: hash_mix(0, 1.5), "hash_mix() value must be an int, got float"),
    (lambda: hash_mix("0", 1), "hash_mix() running hash must be an int, got str"),
    (lambda: hash_mix_float(0, "1.5"), "hash_mix_float() value must be a float, got str"),
])
def test_mixers_refuse_other_operands(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


class Colour(enum.Enum):
    RED = 1
    BLUE = 2


@dataclasses.dataclass
class Leaf:
    n: int
    flag: bool
    x: float
    colour: Colour
    note: str = dataclasses.field(default="", compare=False)


@dataclasses.dataclass
class Node:
    leaf: Leaf | None
    children: list["Node"]
    weights: list[float]
    grid: list[list[int]]


@dataclasses.dataclass
class Empty:
    pass


@dataclasses.dataclass
class Keyed:
    key: int
    payload: list[int]

    def __eq__(self, other):
        return self.key == other.key

    def __hash__(self) -> int:
        return self.key * 1000


@dataclasses.dataclass
class EqOnly:
    key: int

    def __eq__(self, other):
        return self.key == other.key


@pytest.mark.parametrize("value, expected", [
    (7, lambda: hash_mix(0, 7)),
    (True, lambda: hash_mix(0, 1)),
    (2.5, lambda: hash_mix_float(0, 2.5)),
    (None, lambda: NONE_HASH),
    ([], lambda: hash_mix(0, 0)),
    ([3, 4], lambda: hash_mix(hash_mix(hash_mix(0, 2), 3), 4)),
    ([1.5, 2], lambda: hash_mix_float(hash_mix_float(hash_mix(0, 2), 1.5), 2.0)),
    ([[]], lambda: hash_mix(hash_mix(0, 1), hash_mix(0, 0))),
    (Empty(), lambda: 0),
])
def test_deep_hash_folds_values_like_generated_code(value, expected):
    assert deep_hash(value) == expected()


def test_deep_hash_of_an_object_folds_compared_fields_in_order():
    leaf = Leaf(3, True, 0.25, Colour.BLUE, note="ignored")
    h = hash_mix_float(hash_mix(hash_mix(0, 3), 1), 0.25)
    assert deep_hash(leaf) == hash_mix(h, Colour.BLUE.value)

    node = Node(None, [Node(leaf, [], [], [])], [1.0], [[1, 2]])
    child = hash_mix(hash_mix(hash_mix(hash_mix(0, deep_hash(leaf)), hash_mix(0, 0)), hash_mix(0, 0)),
                     hash_mix(0, 0))
    expected = hash_mix(0, NONE_HASH)
    expected = hash_mix(expected, hash_mix(hash_mix(0, 1), child))
    expected = hash_mix(expected, hash_mix_float(hash_mix(0, 1), 1.0))
    expected = hash_mix(expected, hash_mix(hash_mix(0, 1), hash_mix(hash_mix(hash_mix(0, 2), 1), 2)))
    assert deep_hash(node) == expected


def test_equal_objects_hash_equally():
    a = Leaf(1, False, 2.0, Colour.RED, note="a")
    b = Leaf(1, False, 2.0, Colour.RED, note="b")
    assert a == b and deep_hash(a) == deep_hash(b)
    assert deep_hash(a) != deep_hash(Leaf(1, False, 2.0, Colour.BLUE))


def test_an_int_in_a_float_field_hashes_as_a_float():
    assert deep_hash(Leaf(1, False, 2, Colour.RED)) == deep_hash(Leaf(1, False, 2.0, Colour.RED))


def test_a_class_with_its_own_eq_is_hashed_by_its_own_hash():
    assert deep_hash(Keyed(4, [1])) == 4000
    assert deep_hash([Keyed(4, [1])]) == hash_mix(hash_mix(0, 1), 4000)


def test_a_class_with_eq_but_no_hash_is_refused():
    with pytest.raises(TypeError, match="'EqOnly' defines __eq__ but no __hash__"):
        deep_hash(EqOnly(1))


@pytest.mark.parametrize("value", [Colour.RED, [Colour.RED], np.zeros(2), "text", {1: 2}, Leaf])
def test_deep_hash_refuses_unsupported_values(value):
    with pytest.raises(TypeError, match="deep_hash"):
        deep_hash(value)


def test_hash_module_names_reachable_by_every_import_form():
    import sys

    import kestrix.modelling.deep_hash as by_attribute
    from kestrix.modelling.deep_hash import NONE_HASH as from_module

    module = sys.modules["kestrix.modelling.deep_hash"]
    assert by_attribute is deep_hash
    assert from_module == module.NONE_HASH == by_attribute.NONE_HASH == NONE_HASH
    for name in ("hash_mix", "hash_mix_float", "deep_hash"):
        assert getattr(by_attribute, name) is getattr(module, name)
    assert by_attribute.hash_mix(1, 2) == hash_mix(1, 2)
