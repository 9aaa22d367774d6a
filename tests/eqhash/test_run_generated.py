"""Generated functions run in CPython on real objects: they agree with dataclass equality,
equal values hash equally (and as the modelling package's reference hash does), and cyclic
graphs reach the guard at every level of recursion."""

import itertools
import sys

import numpy as np
import pytest

from kestrix.modelling import deep_hash

from . import models as m
from .harness import Session


@pytest.fixture(scope="module")
def session():
    s = Session()
    for func in (m.eq_tagged, m.eq_wallets, m.eq_nodes, m.eq_opt_point_lists, m.eq_deep, m.hash_tagged,
                 m.hash_wallet, m.hash_node, m.hash_opt_points, m.hash_int_cube, m.hash_leaf_grid, m.hash_floats):
        s.compile_only(func)
    return s


def eq_fn(session, name):
    return getattr(session.eq_module(), name)


def hash_fn(session, name):
    return getattr(session.hash_module(), name)


def tagged_values():
    arr = np.zeros(2)
    points = [m.Point(1, 2.0), m.Point(1, 2.5), m.Point(0, 2.0)]
    values = []
    for color, flag, p, ps, grid, opt in itertools.product(
            [m.Color.RED, m.Color.BLUE], [True, False], points[:2], [[], [m.Point(1, 2.0)], points],
            [[], [[1, 2]], [[1], [2]]], [None, m.Point(1, 2.0)]):
        values.append(m.Tagged(color, flag, m.Point(p.x, p.y), list(ps), [list(r) for r in grid], opt, arr))
    return values


def test_equality_agrees_with_dataclass_equality(session):
    eq = eq_fn(session, "_kx_eq__Tagged")
    values = tagged_values()
    copies = [m.Tagged(v.color, v.flag, m.Point(v.p.x, v.p.y), [m.Point(q.x, q.y) for q in v.ps],
                       [list(r) for r in v.grid], v.opt and m.Point(v.opt.x, v.opt.y), np.ones(3)) for v in values]
    for a, b in itertools.product(values[::7], copies[::5]):
        assert eq(a, b) is (a == b)
    for a, b in zip(values, copies):
        assert eq(a, b) is True
    assert eq(None, None) is True and eq(values[0], None) is False and eq(None, values[0]) is False


def test_equal_values_hash_equally(session):
    h = hash_fn(session, "_kx_hash__Tagged")
    values = tagged_values()
    hashes = {}
    for v in values:
        key = h(v)
        assert key == deep_hash(v)  # the reference fold of the modelling package
        hashes.setdefault(key, []).append(v)
    # the values are pairwise unequal, and every one got its own hash
    assert len(hashes) == len(values)
    twin = m.Tagged(values[5].color, values[5].flag, m.Point(values[5].p.x, values[5].p.y), list(values[5].ps),
                    [list(r) for r in values[5].grid], values[5].opt, np.ones(1))
    assert h(twin) == h(values[5])
    assert h(None) == deep_hash(None)


def test_user_equality_and_hash_are_delegated(session):
    eq = eq_fn(session, "_kx_eq__Wallet")
    h = hash_fn(session, "_kx_hash__Wallet")

    def wallet(cents, coins, history):
        return m.Wallet(m.Point(1, 1.0), m.Money(cents), [m.Money(c) for c in coins], history, [0.5, -0.0],
                        [[[True]], [[False, True]]])

    a = wallet(150, [100, 250], [[m.Point(1, 1.0), None], []])
    b = wallet(199, [199, 299], [[m.Point(1, 1.0), None], []])
    c = wallet(250, [100, 250], [[m.Point(1, 1.0), None], []])
    d = wallet(150, [100, 250], [[None, m.Point(1, 1.0)], []])
    assert (eq(a, b), eq(a, c), eq(a, d)) == (True, False, False)
    assert [eq(x, y) for x, y in [(a, b), (a, c), (a, d)]] == [x == y for x, y in [(a, b), (a, c), (a, d)]]
    assert h(a) == h(b) == deep_hash(a)
    assert h(a) != h(c)
    b.weights = [0.5, 0.0]  # -0.0 and 0.0 are equal and hash alike
    assert eq(a, b) and h(a) == h(b)


def test_lists_and_nested_lists(session):
    eq_opt = eq_fn(session, "_kx_eq_list_opt__Point")
    p = m.Point(1, 1.0)
    assert eq_opt([], []) is True
    assert eq_opt([p, None], [m.Point(1, 1.0), None]) is True
    assert eq_opt([p, None], [None, p]) is False
    assert eq_opt([p], [p, p]) is False
    deep = eq_fn(session, "_kx_eq__Deep")
    grid = m.EnumGrid([[m.Color.RED]])
    assert deep(m.Deep([[[m.Leaf(1)]], []], grid), m.Deep([[[m.Leaf(1)]], []], m.EnumGrid([]))) is True
    assert deep(m.Deep([[[m.Leaf(1)]]], grid), m.Deep([[[m.Leaf(2)]]], grid)) is False
    assert hash_fn(session, "_kx_hash_list_opt__Point")([p, None]) == deep_hash([p, None])
    assert hash_fn(session, "_kx_hash_list3__int")([[[1, 2]], [[]]]) == deep_hash([[[1, 2]], [[]]])
    assert hash_fn(session, "_kx_hash_list1__float")([1.5, 2.0]) == deep_hash([1.5, 2.0])
    grid2 = [[m.Leaf(3), None], []]
    assert hash_fn(session, "_kx_hash_list2_opt__Leaf")(grid2) == deep_hash(grid2)


def test_empty_lists_hash_to_the_mix_of_their_length(session):
    mix = session.hash_module()._kx_hash_mix
    assert hash_fn(session, "_kx_hash_list3__int")([]) == mix(0, 0)
    assert hash_fn(session, "_kx_hash_list3__int")([[]]) == mix(mix(0, 1), mix(0, 0))
    assert hash_fn(session, "_kx_hash_list_opt__Point")([]) == mix(0, 0)


class GuardDepth(Exception):
    pass


@pytest.fixture
def counting_guard(session, monkeypatch):
    """The guard as the backend's built-ins count it: enter fails past a depth of 2000."""
    state = {"depth": 0, "deepest": 0}

    def enter():
        state["depth"] += 1
        state["deepest"] = max(state["deepest"], state["depth"])
        if state["depth"] > 2000:
            raise GuardDepth
        return 0.0

    def leave():
        state["depth"] -= 1
        return 0.0

    for module in (session.eq_module(), session.hash_module()):
        monkeypatch.setattr(module, "_kx_eq_guard_enter", enter)
        monkeypatch.setattr(module, "_kx_eq_guard_leave", leave)
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(20000)
    yield state
    sys.setrecursionlimit(limit)


def test_cyclic_graphs_hit_the_guard(session, counting_guard):
    a = m.Node(1, None)
    a.next = a
    b = m.Node(1, None)
    b.next = b
    with pytest.raises(GuardDepth):
        eq_fn(session, "_kx_eq__Node")(a, b)
    assert counting_guard["deepest"] == 2001
    counting_guard.update(depth=0, deepest=0)
    with pytest.raises(GuardDepth):
        hash_fn(session, "_kx_hash__Node")(a)
    assert counting_guard["deepest"] == 2001


def test_guarded_functions_balance_the_guard(session, counting_guard):
    a = m.Node(1, m.Node(2, None))
    assert eq_fn(session, "_kx_eq__Node")(a, m.Node(1, m.Node(2, None))) is True
    assert eq_fn(session, "_kx_eq__Node")(a, m.Node(1, m.Node(3, None))) is False
    assert eq_fn(session, "_kx_eq__Node")(a, a) is True  # the identity fast path inside the body
    assert hash_fn(session, "_kx_hash__Node")(a) == deep_hash(a)
    # one level per node: two nodes, then the None at the end
    assert counting_guard["deepest"] == 3 and counting_guard["depth"] == 0
