"""The built-in function table: rows, categories, qualified names, identity."""

import builtins
import heapq
import importlib
import math
import subprocess
import sys
import time

import numpy as np
import pytest

import kestrix.interpreter.eq_guard as eq_guard
from kestrix.interpreter.expressions import builtin_functions as bf
from kestrix.modelling import DiscreteDist

# (module, attribute path, qualified name, member), in table order.
ROWS = [
    ("builtins", "int", "int", "CAST"),
    ("builtins", "float", "float", "CAST"),
    ("builtins", "bool", "bool", "CAST"),
    ("builtins", "abs", "abs", "ABS_POLYMORPHIC"),
    ("builtins", "round", "round", "ROUND_POLYMORPHIC"),
    ("builtins", "min", "min", "MIN_POLYMORPHIC"),
    ("builtins", "max", "max", "MAX_POLYMORPHIC"),
    ("builtins", "sum", "sum", "SUM_LIST"),
    ("builtins", "any", "any", "ANY_ALL_LIST"),
    ("builtins", "all", "all", "ANY_ALL_LIST"),
    ("builtins", "len", "len", "LEN_OPERATOR"),
    ("builtins", "sorted", "sorted", "SORTED_LIST"),
    ("heapq", "heapify", "heapq.heapify", "HEAPIFY"),
    ("heapq", "heappush", "heapq.heappush", "HEAP_PUSH"),
    ("heapq", "heappop", "heapq.heappop", "HEAP_POP"),
    ("math", "sqrt", "math.sqrt", "MATH_UNARY_F_F"),
    ("math", "exp", "math.exp", "MATH_UNARY_F_F"),
    ("math", "log", "math.log", "MATH_UNARY_F_F"),
    ("math", "log10", "math.log10", "MATH_UNARY_F_F"),
    ("math", "sin", "math.sin", "MATH_UNARY_F_F"),
    ("math", "cos", "math.cos", "MATH_UNARY_F_F"),
    ("math", "tan", "math.tan", "MATH_UNARY_F_F"),
    ("math", "floor", "math.floor", "MATH_UNARY_F_I"),
    ("math", "ceil", "math.ceil", "MATH_UNARY_F_I"),
    ("math", "isfinite", "math.isfinite", "MATH_UNARY_F_B"),
    ("math", "isnan", "math.isnan", "MATH_UNARY_F_B"),
    ("kestrix.modelling.world", "sync_worlds", "sync_worlds", "SYNC_WORLDS"),
    ("kestrix.modelling.clone", "clone", "clone", "CLONE"),
    ("kestrix.modelling.clone", "clone_into", "clone_into", "CLONE_INTO"),
    ("kestrix.modelling.combine_seeds", "combine_seeds", "combine_seeds", "COMBINE_SEEDS"),
    ("kestrix.modelling.conformance", "implements", "implements", "IMPLEMENTS"),
    ("kestrix.modelling.deep_hash", "hash_mix", "kestrix.hash_mix", "HASH_MIX"),
    ("kestrix.modelling.deep_hash", "hash_mix_float", "kestrix.hash_mix_float", "HASH_MIX"),
    ("kestrix.modelling.deep_hash", "deep_hash", "deep_hash", "DEEP_HASH"),
    ("kestrix.modelling.generator", "default_rng", "kestrix.default_rng", "KXNATIVE_GENERATOR_CREATOR"),
    ("kestrix.modelling.generator", "reseed", "kestrix.reseed", "RESEED"),
    ("kestrix.modelling.discrete_dist", "DiscreteDist.least_variance_for_moment_fit",
     "dist.least_variance_for_moment_fit", "DIST_FACTORY"),
    ("time", "sleep", "time.sleep", "SLEEP"),
    ("kestrix.modelling.clock", "monotonic", "kestrix.monotonic", "MONOTONIC"),
    ("kestrix.interpreter.eq_guard", "eq_guard_enter", "kestrix.eq_guard_enter", "EQ_GUARD"),
    ("kestrix.interpreter.eq_guard", "eq_guard_leave", "kestrix.eq_guard_leave", "EQ_GUARD"),
    ("builtins", "print", "print", "IGNORE"),
    ("numpy", "zeros", "numpy.zeros", "NUMPY_ARRAY_CREATOR"),
    ("numpy", "ones", "numpy.ones", "NUMPY_ARRAY_CREATOR"),
    ("numpy", "full", "numpy.full", "NUMPY_ARRAY_CREATOR"),
    ("numpy", "array", "numpy.array", "NUMPY_ARRAY_CREATOR"),
    ("numpy", "asarray", "numpy.asarray", "NUMPY_ARRAY_CREATOR"),
    ("numpy", "zeros_like", "numpy.zeros_like", "NUMPY_ARRAY_CREATOR"),
    ("numpy", "ones_like", "numpy.ones_like", "NUMPY_ARRAY_CREATOR"),
    ("numpy", "full_like", "numpy.full_like", "NUMPY_ARRAY_CREATOR"),
    ("numpy", "random.default_rng", "numpy.random.default_rng", "NUMPY_GENERATOR_CREATOR"),
    ("numpy", "sum", "numpy.sum", "NDARRAY_REDUCTION"),
    ("numpy", "mean", "numpy.mean", "NDARRAY_REDUCTION"),
    ("numpy", "count_nonzero", "numpy.count_nonzero", "NDARRAY_REDUCTION"),
    ("numpy", "min", "numpy.min", "NDARRAY_REDUCTION"),
    ("numpy", "max", "numpy.max", "NDARRAY_REDUCTION"),
    ("numpy", "amin", "numpy.amin", "NDARRAY_REDUCTION"),
    ("numpy", "amax", "numpy.amax", "NDARRAY_REDUCTION"),
    ("numpy", "any", "numpy.any", "NDARRAY_REDUCTION"),
    ("numpy", "all", "numpy.all", "NDARRAY_REDUCTION"),
]


def key_object(module: str, path: str):
    obj = importlib.import_module(module)
    for part in path.split("."):
        obj = getattr(obj, part)
    return obj


def expected_table() -> dict:
    """identity -> (qualified name, member), built the way the rows say: one
    entry per distinct object, at its first row, holding its last row's pair."""
    table = {}
    for module, path, qualified, member in ROWS:
        table[id(key_object(module, path))] = (qualified, bf.BuiltinType[member])
    return table


@pytest.mark.parametrize("module, path, qualified, member", ROWS, ids=[r[2] for r in ROWS])
def test_each_row_is_recognised_by_its_object(module, path, qualified, member):
    expected = expected_table()[id(key_object(module, path))]
    assert bf.detect_builtin(key_object(module, path)) == expected
    if expected == (qualified, bf.BuiltinType[member]):
        assert type(expected[1]) is bf.BuiltinType


def test_the_table_has_one_row_per_distinct_object_in_row_order():
    assert bf.BUILTIN_FUNCTIONS == expected_table()
    assert list(bf.BUILTIN_FUNCTIONS) == list(expected_table())


def test_builtin_type_members_and_values():
    names = ["CAST", "MATH_UNARY_F_F", "MATH_UNARY_F_I", "MATH_UNARY_F_B", "ABS_POLYMORPHIC",
             "ROUND_POLYMORPHIC", "MIN_POLYMORPHIC", "MAX_POLYMORPHIC", "SUM_LIST", "ANY_ALL_LIST", "LEN_OPERATOR",
             "SORTED_LIST", "HEAPIFY", "HEAP_PUSH", "HEAP_POP", "NUMPY_ARRAY_CREATOR", "NDARRAY_REDUCTION",
             "NUMPY_GENERATOR_CREATOR", "KXNATIVE_GENERATOR_CREATOR", "RESEED", "SYNC_WORLDS", "CLONE",
             "CLONE_INTO", "COMBINE_SEEDS", "SLEEP", "MONOTONIC", "EQ_GUARD", "IMPLEMENTS", "HASH_MIX",
             "DEEP_HASH", "DIST_FACTORY", "IGNORE"]
    assert [m.name for m in bf.BuiltinType] == names
    assert issubclass(bf.BuiltinType, bf.Enum)
    special = {"MATH_UNARY_F_F": "math_f_f", "MATH_UNARY_F_I": "math_f_i", "MATH_UNARY_F_B": "math_f_b",
               "ABS_POLYMORPHIC": "abs_poly", "ROUND_POLYMORPHIC": "round_poly", "MIN_POLYMORPHIC": "min_poly",
               "MAX_POLYMORPHIC": "max_poly", "LEN_OPERATOR": "len_op"}
    for m in bf.BuiltinType:
        assert m.value == special.get(m.name, m.name.lower())


def test_builtin_and_numpy_reductions_are_distinct_rows():
    assert bf.detect_builtin(sum) == ("sum", bf.BuiltinType.SUM_LIST)
    assert bf.detect_builtin(np.sum) == ("numpy.sum", bf.BuiltinType.NDARRAY_REDUCTION)
    for name in ("min", "max", "any", "all"):
        assert bf.detect_builtin(getattr(np, name))[0] == "numpy." + name
        assert bf.detect_builtin(getattr(builtins, name))[0] == name


FACTORIES = ["constant", "custom", "poisson", "geometric", "geometric_from_prob", "binomial", "negative_binomial",
             "adan_eenige_resing", "poisson_sample", "geometric_sample", "geometric_from_prob_sample",
             "binomial_sample", "negative_binomial_sample", "adan_eenige_resing_sample"]
KERNELS = {"adan_eenige_resing": "from_moments", "adan_eenige_resing_sample": "from_moments_sample"}


@pytest.mark.parametrize("name", FACTORIES)
def test_discrete_dist_factories_are_recognised_by_owner_and_name(name):
    expected = ("dist." + KERNELS.get(name, name), bf.BuiltinType.DIST_FACTORY)
    assert bf.detect_builtin(getattr(DiscreteDist, name)) == expected


def test_factory_sets():
    assert bf.DIST_FACTORY_NAMES == frozenset(FACTORIES)
    assert isinstance(bf.DIST_FACTORY_NAMES, frozenset)
    assert bf._DIST_KERNEL_NAME == KERNELS


def test_least_variance_fit_comes_from_its_row():
    assert DiscreteDist.least_variance_for_moment_fit is DiscreteDist.least_variance_for_moment_fit
    assert bf.detect_builtin(DiscreteDist.least_variance_for_moment_fit) == (
        "dist.least_variance_for_moment_fit", bf.BuiltinType.DIST_FACTORY)


class OtherOwner:
    @classmethod
    def poisson(cls):
        return 0


class SubDist(DiscreteDist):
    pass


@pytest.mark.parametrize("obj", [
    None, [1, 2], {"a": 1}, np.zeros(3), time.monotonic, OtherOwner.poisson, SubDist.poisson,
    math, np, 5, "int", object(),
], ids=["None", "list", "dict", "ndarray", "time.monotonic", "other owner", "subclass", "module", "numpy", "int 5",
        "str", "object"])
def test_other_objects_are_no_builtins(obj):
    assert bf.detect_builtin(obj) is None


def test_a_discrete_dist_method_outside_the_factory_names_is_no_builtin():
    class Named:
        __self__ = DiscreteDist
        __name__ = "sample_many"

    assert bf.detect_builtin(Named()) is None


def test_objects_with_unusual_equality_are_looked_up_by_identity():
    class Weird:
        def __eq__(self, other):
            raise RuntimeError("compared")

        __hash__ = None

    assert bf.detect_builtin(Weird()) is None


def test_backend_names():
    assert bf.get_call_bi_name("kestrix.hash_mix") == "KX!kestrix.hash_mix"
    assert bf.get_call_bi_name("time.sleep") == "KX!time.sleep"


def test_module_publishes_its_imports_and_private_aliases():
    import kestrix.modelling as km

    assert bf.builtins.len is len and bf.heapq is heapq and bf.math is math and bf.numpy is np
    assert bf._sync_worlds is km.sync_worlds and bf._clone is km.clone and bf._reseed is km.reseed
    assert bf._kxnative_default_rng is km.default_rng and bf._kxnative_default_rng is not np.random.default_rng
    assert bf._eq_guard_enter is eq_guard.eq_guard_enter and bf._DiscreteDist is DiscreteDist


def test_guard_stubs_return_a_float_zero():
    assert eq_guard.eq_guard_enter() == 0.0 and eq_guard.eq_guard_leave() == 0.0
    assert eq_guard.eq_guard_enter.__annotations__ == {"return": float}
    assert eq_guard.eq_guard_enter is not eq_guard.eq_guard_leave


def test_the_table_is_built_on_first_need_and_its_enum_as_the_front_end_loads():
    # The namespace that the table's module publishes is made when the table
    # is built; the enum of built-in kinds is made as the extension loads, so
    # that no request makes it.
    code = (
        "import gc\n"
        "import kestrix.interpreter, kestrix.program\n"
        "from kestrix.interpreter.expressions import calls\n"
        "def made(kind):\n"
        "    return any(kind(o) for o in gc.get_objects())\n"
        "def table(o):\n"
        "    return isinstance(o, dict) and 'BUILTIN_FUNCTIONS' in o and '_DIST_KERNEL_NAME' in o\n"
        "def kinds(o):\n"
        "    return (isinstance(o, type) and o.__qualname__ == 'BuiltinType'\n"
        "            and o.__module__ == 'kestrix.interpreter.expressions.builtin_functions')\n"
        "assert made(kinds) and not made(table)\n"
        "from kestrix.program import Program\n"
        "import tests.calls.models as m\n"
        "Program().compile(m.cast_int_of_int)\n"
        "assert made(table)\n"
    )
    root = __file__.rsplit("/tests/", 1)[0]
    done = subprocess.run([sys.executable, "-c", code], cwd=root, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


def test_modelling_rows_are_distinct_objects():
    modelling = [key_object(mod, path) for mod, path, _, _ in ROWS
                 if mod.startswith("kestrix.")]
    assert len({id(o) for o in modelling}) == len(modelling)
