import dataclasses
from typing import Final

import numpy as np
import pytest

from kestrix.modelling import clone, clone_into, const_dataclass


@const_dataclass
@dataclasses.dataclass
class Config:
    rate: float
    steps: list[int]


@dataclasses.dataclass
class Item:
    n: int
    tags: list[int]


@dataclasses.dataclass
class State:
    config: Config
    items: list[Item]
    values: np.ndarray
    best: Item | None = None


@dataclasses.dataclass
class Bundle:
    size: Final[int]
    data: Final[np.ndarray]


@dataclasses.dataclass
class Holder:
    bundle: Bundle


def _state():
    return State(Config(0.5, [1, 2]), [Item(1, [1]), Item(2, [2, 2])], np.arange(3.0))


def test_clone_copies_deeply_and_shares_const_objects():
    s = _state()
    c = clone(s)
    assert c.items == s.items and np.array_equal(c.values, s.values) and c.best is None
    assert c.config is s.config
    assert c.items is not s.items and c.items[1] is not s.items[1] and c.items[1].tags is not s.items[1].tags
    assert c.values is not s.values
    c.items[1].tags.append(9)
    c.values[0] = 7.0
    assert s.items[1].tags == [2, 2] and s.values[0] == 0.0


def test_clone_keeps_sharing_inside_the_copy():
    shared = Item(1, [])
    c = clone([shared, shared])
    assert c[0] is c[1] and c[0] is not shared


def test_clone_into_lists_keeps_the_destination_objects():
    dst = [Item(0, [0]), Item(0, [])]
    first, first_tags = dst[0], dst[0].tags
    assert clone_into([Item(5, [1, 2]), Item(6, [3]), Item(7, [])], dst) == 0.0
    assert dst == [Item(5, [1, 2]), Item(6, [3]), Item(7, [])]
    assert dst[0] is first and dst[0].tags is first_tags
    clone_into([Item(8, [])], dst)
    assert dst == [Item(8, [])] and dst[0] is first


def test_clone_into_objects_rewrites_fields_in_place():
    src, dst = _state(), State(Config(1.0, []), [Item(0, [])], np.zeros(3), best=Item(0, []))
    values, item = dst.values, dst.items[0]
    clone_into(src, dst)
    assert dst.config is src.config
    assert dst.values is values and np.array_equal(values, src.values)
    assert dst.items[0] is item and dst.items == src.items and dst.items[1] is not src.items[1]
    assert dst.best is None
    src.items[0].tags.append(5)
    assert dst.items[0].tags == [1]


def test_clone_into_replaces_an_array_of_another_shape():
    src, dst = _state(), _state()
    dst.values = np.zeros(5)
    clone_into(src, dst)
    assert dst.values.shape == (3,) and dst.values is not src.values


def test_clone_into_replaces_objects_with_final_fields_instead_of_rewriting_them():
    bundle = Bundle(2, np.zeros(2))
    dst = Holder(bundle)
    clone_into(Holder(Bundle(3, np.ones(3))), dst)
    assert dst.bundle is not bundle and dst.bundle.size == 3
    assert bundle.size == 2 and np.array_equal(bundle.data, np.zeros(2))


def test_clone_into_reads_a_source_that_overlaps_the_destination():
    a, b = Item(1, [1]), Item(2, [2])
    dst = [a, b]
    clone_into([b, a], dst)
    assert dst == [Item(2, [2]), Item(1, [1])]


def test_clone_into_does_not_rewrite_a_part_held_twice():
    twice = Item(0, [])
    dst = [twice, twice]
    clone_into([Item(1, [1]), Item(2, [2])], dst)
    assert dst == [Item(1, [1]), Item(2, [2])]


@pytest.mark.parametrize("src, dst, message", [
    ([1], Item(1, []), "clone_into() requires two lists of the same type, got list and Item"),
    (Item(1, []), _state(), "clone_into() requires two objects of the same class or two lists of the same "
                            "type, got Item and State"),
    (Config(1.0, []), Config(2.0, []), "clone_into() destination class 'Config' is const (immutable)"),
    (Bundle(1, np.zeros(1)), Bundle(2, np.zeros(1)),
     "clone_into() destination class 'Bundle' has Final field(s) (clone_into rebinds every field of the "
     "destination; Final fields are never rebound)"),
])
def test_clone_into_refusals(src, dst, message):
    with pytest.raises(TypeError) as info:
        clone_into(src, dst)
    assert str(info.value) == message
