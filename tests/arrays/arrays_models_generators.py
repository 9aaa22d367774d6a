"""Model functions that create, re-seed and seed random generators."""

from __future__ import annotations

import time

import numpy as np
import numpy.typing as npt

import kestrix.modelling as kx
from kestrix.modelling import Generator, combine_seeds, default_rng, reseed


def unit() -> None:
    pass


def pair(n: int) -> tuple[int, int]:
    return n, n


# ---- creators -----------------------------------------------------------------------


def numpy_int_seed(seed: int) -> np.random.Generator:
    return np.random.default_rng(seed)


def numpy_keyword_seed(seed: int) -> np.random.Generator:
    return np.random.default_rng(seed=seed)


def numpy_list_seed() -> np.random.Generator:
    return np.random.default_rng([1, 2, 3])


def numpy_list_variable_seed(parts: list[int]) -> np.random.Generator:
    return np.random.default_rng(parts)


def native_bool_seed(flag: bool) -> Generator:
    return kx.default_rng(flag)


def native_int_seed(seed: int) -> Generator:
    return default_rng(seed)


def two_creators_same_seed() -> int:
    a = np.random.default_rng(7)
    b = np.random.default_rng(7)
    return 0


# ---- reseed and combine_seeds ------------------------------------------------------


def reseed_numpy(g: np.random.Generator, s: int) -> None:
    reseed(g, s)


def reseed_native(g: Generator) -> None:
    kx.reseed(g, 7)


def reseed_bool(g: np.random.Generator, flag: bool) -> None:
    reseed(g, flag)


def combine(flag: bool, s: int, t: int) -> int:
    return combine_seeds(flag, 7, s, t, 0)


def reseed_then_draw(seed: int) -> int:
    g = np.random.default_rng(seed)
    reseed(g, combine_seeds(False, seed, 1, 2, 3))
    return g.choice(10)


# ---- refusals --------------------------------------------------------------------------


def numpy_no_seed() -> np.random.Generator:
    return np.random.default_rng()


def numpy_bool_seed() -> np.random.Generator:
    return np.random.default_rng(True)


def numpy_float_seed() -> np.random.Generator:
    return np.random.default_rng(1.5)


def numpy_nested_seed() -> np.random.Generator:
    return np.random.default_rng([[1]])


def numpy_bool_list_seed() -> np.random.Generator:
    return np.random.default_rng([True])


def numpy_none_seed() -> np.random.Generator:
    return np.random.default_rng(None)


def native_list_seed() -> Generator:
    return kx.default_rng([1, 2])


def numpy_two_seeds() -> np.random.Generator:
    return np.random.default_rng(1, 2, z=3)


def native_seed_twice() -> Generator:
    return kx.default_rng(1, seed=2)


def numpy_unknown_keyword() -> np.random.Generator:
    return np.random.default_rng(s=1)


def numpy_unknown_keywords_sorted() -> np.random.Generator:
    return np.random.default_rng(z=1, b=2)


def numpy_procedure_seed() -> np.random.Generator:
    return np.random.default_rng(unit())


def numpy_kwargs_seed(more: list[int]) -> np.random.Generator:
    return np.random.default_rng(**more)


def reseed_float(g: np.random.Generator) -> None:
    reseed(g, 2.5)


def reseed_list(g: np.random.Generator) -> None:
    reseed(g, [1, 2])


def reseed_not_a_generator() -> None:
    reseed(42, unit())


def reseed_one_argument(g: np.random.Generator) -> None:
    reseed(g)


def reseed_three_arguments(g: np.random.Generator) -> None:
    reseed(g, 1, 2)


def reseed_keyword(g: np.random.Generator) -> None:
    reseed(g, seed=1)


def reseed_kwargs(g: np.random.Generator, more: list[int]) -> None:
    reseed(g, **more)


def reseed_procedure_seed(g: np.random.Generator) -> None:
    reseed(g, unit())


def reseed_two_valued_seed(g: np.random.Generator, n: int) -> None:
    reseed(g, pair(n))


def reseed_procedure_rng() -> None:
    reseed(unit(), 1)


def reseed_list_of_generators(gs: list[np.random.Generator]) -> None:
    reseed(gs, 1)


def reseed_as_value(g: np.random.Generator) -> int:
    x = reseed(g, 1)
    return 0


def sleep_as_value() -> int:
    x = time.sleep(0.5)
    return 0


def reseed_as_argument(g: np.random.Generator) -> float:
    return float(reseed(g, 1))


def combine_four() -> int:
    return combine_seeds(1, 2, 3, 4)


def combine_keywords() -> int:
    return combine_seeds(eval=0, global_seed=1, sample=2, trajectory=3, stream=4)


def combine_float() -> int:
    return combine_seeds(0, 1, 2.5, 3, 4)
