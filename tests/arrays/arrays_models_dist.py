"""Model functions that build, combine and sample discrete distributions."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Annotated, Optional

import numpy as np
import numpy.typing as npt

import kestrix.modelling as kx
from kestrix.modelling import Const, DiscreteDist, Generator, Rank

NpGen = np.random.Generator
F64 = npt.NDArray[np.float64]


@dataclass
class Counter:
    n: int

    def add(self, k: int) -> int:
        return self.n + k


def unit() -> None:
    pass


def pair(n: int) -> tuple[float, float]:
    return 1.0, 2.0


# ---- factories -------------------------------------------------------------------


def poisson_demand(mean: float) -> int:
    d = DiscreteDist.poisson(mean)
    return 0


def two_factories() -> int:
    a = DiscreteDist.poisson(2.0)
    b = DiscreteDist.geometric(1.5)
    return 0


def int_literal_for_float() -> int:
    d = DiscreteDist.poisson(2)
    return 0


def every_scalar_factory(n: int, p: float, m: float, v: float, k: int) -> int:
    a = DiscreteDist.constant(n)
    b = DiscreteDist.geometric_from_prob(p)
    c = DiscreteDist.binomial(n, p)
    d = DiscreteDist.negative_binomial(2, 0.5)
    e = DiscreteDist.adan_eenige_resing(m, v)
    f = DiscreteDist.binomial(k, n)
    return 0


def least_variance(m: float) -> float:
    return DiscreteDist.least_variance_for_moment_fit(m)


def custom_default_offset(probs: F64) -> int:
    d = DiscreteDist.custom(probs)
    return 0


def custom_with_offset(probs: Annotated[F64, Const()], offset: int) -> int:
    d = DiscreteDist.custom(probs, offset)
    return 0


def custom_of_fresh_array(n: int) -> int:
    d = DiscreteDist.custom(np.ones(n))
    return 0


# ---- samplers ----------------------------------------------------------------------


def samplers(g: NpGen, h: Generator, m: float, n: int, p: float) -> int:
    a = DiscreteDist.poisson_sample(m, g)
    b = DiscreteDist.geometric_sample(m, h)
    c = DiscreteDist.geometric_from_prob_sample(p, g)
    d = DiscreteDist.binomial_sample(n, p, h)
    e = DiscreteDist.negative_binomial_sample(n, p, g)
    f = DiscreteDist.adan_eenige_resing_sample(m, 2.0, h)
    return a + b + c + d + e + f


def sampler_only(g: NpGen) -> int:
    return DiscreteDist.poisson_sample(2.0, g)


# ---- producers ----------------------------------------------------------------------


def combine_all(d: DiscreteDist, e: DiscreteDist, w: float, k: int) -> DiscreteDist:
    s = d.add(e)
    m = d.mix(e, w)
    t = s.take_maximum_with(k)
    return t.invert()


def mix_int_literal(d: DiscreteDist, e: DiscreteDist) -> DiscreteDist:
    return d.mix(e, 1)


def mix_in_source_order(ds: list[DiscreteDist], ws: list[float]) -> DiscreteDist:
    return ds[0].mix(ds[1], ws[0])


def built_then_combined(mean: float) -> DiscreteDist:
    base = DiscreteDist.poisson(mean)
    return base.add(DiscreteDist.constant(1)).invert()


def other_class_add(c: Counter) -> int:
    return c.add(2)


def other_class_add_with_dist_registered(c: Counter) -> int:
    d = DiscreteDist.constant(1)
    return c.add(2)


def optional_invert(o: Optional[DiscreteDist]) -> DiscreteDist:
    return o.invert()


def optional_take_maximum(o: Optional[DiscreteDist]) -> DiscreteDist:
    return o.take_maximum_with(2)


# ---- refusals -----------------------------------------------------------------------


def poisson_two_arguments() -> int:
    d = DiscreteDist.poisson(1.0, 2.0)
    return 0


def poisson_keyword() -> int:
    d = DiscreteDist.poisson(a=1.0)
    return 0


def nb_sample_float_count(g: NpGen) -> int:
    return DiscreteDist.negative_binomial_sample(2.5, 0.5, g)


def moments_sample_count(m: float, v: float) -> int:
    return DiscreteDist.adan_eenige_resing_sample(m, v)


def sample_keyword(g: NpGen) -> int:
    return DiscreteDist.poisson_sample(1.5, rng=g)


def sample_missing_rng() -> int:
    return DiscreteDist.poisson_sample(1.5)


def sample_int_as_rng() -> int:
    return DiscreteDist.binomial_sample(10, 0.5, 7)


def sample_list_as_rng(gs: list[NpGen]) -> int:
    return DiscreteDist.poisson_sample(1.5, gs)


def sample_kwargs(g: NpGen, more: list[int]) -> int:
    return DiscreteDist.poisson_sample(1.5, g, **more)


def sample_procedure_argument(g: NpGen) -> int:
    return DiscreteDist.poisson_sample(unit(), g)


def sample_two_valued_argument(g: NpGen) -> int:
    return DiscreteDist.poisson_sample(pair(1), g)


def sample_procedure_rng() -> int:
    return DiscreteDist.poisson_sample(1.0, unit())


def custom_keyword(probs: F64) -> int:
    d = DiscreteDist.custom(probs, offset=1)
    return 0


def custom_none() -> int:
    d = DiscreteDist.custom()
    return 0


def custom_three(probs: F64) -> int:
    d = DiscreteDist.custom(probs, 1, 2)
    return 0


def custom_list() -> int:
    d = DiscreteDist.custom([0.25, 0.75])
    return 0


def custom_rank2(probs: Annotated[F64, Rank(2)]) -> int:
    d = DiscreteDist.custom(probs)
    return 0


def custom_float32(probs: npt.NDArray[np.float32]) -> int:
    d = DiscreteDist.custom(probs)
    return 0


def custom_int64(probs: npt.NDArray[np.int64]) -> int:
    d = DiscreteDist.custom(probs)
    return 0


def custom_float_offset(probs: F64) -> int:
    d = DiscreteDist.custom(probs, 1.5)
    return 0


def custom_procedure_offset(probs: F64) -> int:
    d = DiscreteDist.custom(probs, unit())
    return 0


def custom_kwargs(probs: F64, more: list[int]) -> int:
    d = DiscreteDist.custom(probs, **more)
    return 0


def take_maximum_float(d: DiscreteDist) -> DiscreteDist:
    return d.take_maximum_with(2.5)


def invert_with_argument(d: DiscreteDist) -> DiscreteDist:
    return d.invert(1)


def add_without_argument(d: DiscreteDist) -> DiscreteDist:
    return d.add()


def add_with_keyword(d: DiscreteDist, e: DiscreteDist) -> DiscreteDist:
    return d.add(e, w=1)


def add_int(d: DiscreteDist) -> DiscreteDist:
    return d.add(3)


def add_optional(d: DiscreteDist, o: Optional[DiscreteDist]) -> DiscreteDist:
    return d.add(o)


def add_list(d: DiscreteDist, ds: list[DiscreteDist]) -> DiscreteDist:
    return d.add(ds)


def optional_add(o: Optional[DiscreteDist], e: DiscreteDist) -> DiscreteDist:
    return o.add(e)


def optional_add_no_argument(o: Optional[DiscreteDist]) -> DiscreteDist:
    return o.add()


def optional_mix(o: Optional[DiscreteDist], e: DiscreteDist) -> DiscreteDist:
    return o.mix(e, 0.5)


def mix_bad_weight_and_other(d: DiscreteDist) -> DiscreteDist:
    return d.mix(3, [1.0])


def add_procedure(d: DiscreteDist) -> DiscreteDist:
    return d.add(unit())


def mix_procedure_weight(d: DiscreteDist, e: DiscreteDist) -> DiscreteDist:
    return d.mix(e, unit())


def take_maximum_two_values(d: DiscreteDist) -> DiscreteDist:
    return d.take_maximum_with(pair(1))


def mix_kwargs(d: DiscreteDist, e: DiscreteDist, more: list[int]) -> DiscreteDist:
    return d.mix(e, 0.5, **more)
