"""Discrete distributions over the integers.

A `DiscreteDist` gives the probability of each of the integers `offset`,
`offset + 1`, ..., `offset + len(probs) - 1`. The factories build the usual
families (infinite supports are cut where the remaining tail mass is
negligible), the samplers draw one value of a family in a single call, and
the producer methods derive new distributions. Every draw takes exactly one
`random()` value from the generator, numpy's or the native one, and inverts
the cumulative distribution.
"""

import dataclasses
import math

import numpy as np
import numpy.typing as npt

# Tail mass below which an infinite support is cut off.
_TAIL_MASS = 1e-15
# Probabilities below this (relative to the largest) count as zero at the edges.
_EDGE_EPSILON = 1e-300
# A variance this close to the least reachable one is fitted by two points.
_VARIANCE_TOLERANCE = 1e-12


def _fail(where: str, message: str, value) -> ValueError:
    return ValueError(f"DiscreteDist.{where}: {message}, got {value!r}")


def _finite_non_negative(where: str, name: str, value) -> float:
    value = float(value)
    if not math.isfinite(value) or value < 0.0:
        raise _fail(where, f"{name} must be finite and non-negative", value)
    return value


def _probability(where: str, value, *, allow_zero: bool = True) -> float:
    value = float(value)
    if not (0.0 <= value <= 1.0) or (value == 0.0 and not allow_zero):
        bounds = "[0, 1]" if allow_zero else "(0, 1]"
        raise _fail(where, f"probability must lie in {bounds}", value)
    return value


def _make(probs, offset: int) -> "DiscreteDist":
    """A distribution from non-negative masses: normalised, with the zero
    masses at both ends trimmed."""
    probs = np.asarray(probs, dtype=np.float64)
    nonzero = np.flatnonzero(probs > _EDGE_EPSILON * probs.max())
    first, last = int(nonzero[0]), int(nonzero[-1])
    kept = probs[first:last + 1].copy()
    kept /= kept.sum()
    return DiscreteDist(kept, int(offset) + first)


def _cut_tail(log_pmf, start: int, stop: int) -> "DiscreteDist":
    """The distribution with log-masses `log_pmf(k)` for k in [start, stop),
    with the right tail cut where its mass falls below `_TAIL_MASS`."""
    ks = np.arange(start, stop, dtype=np.float64)
    logs = log_pmf(ks)
    probs = np.exp(logs - logs.max())
    probs /= probs.sum()
    tail = np.cumsum(probs[::-1])[::-1]
    keep = int(np.count_nonzero(tail >= _TAIL_MASS))
    return _make(probs[:max(keep, 1)], start)


def _support_end(mean: float, variance: float) -> int:
    return int(math.ceil(mean + 40.0 * math.sqrt(variance) + 40.0))


def _mixture(first: "DiscreteDist", second: "DiscreteDist", weight: float) -> "DiscreteDist":
    low = min(first.offset, second.offset)
    high = max(first.offset + len(first.probs), second.offset + len(second.probs))
    probs = np.zeros(high - low, dtype=np.float64)
    probs[first.offset - low:first.offset - low + len(first.probs)] += weight * first.probs
    probs[second.offset - low:second.offset - low + len(second.probs)] += (1.0 - weight) * second.probs
    return _make(probs, low)


def _root_in_unit_interval(a: float, b: float, c: float) -> float:
    """The root of a*q**2 + b*q + c = 0 that lies in [0, 1] (up to rounding)."""
    disc = math.sqrt(max(b * b - 4.0 * a * c, 0.0))
    roots = ((-b - disc) / (2.0 * a), (-b + disc) / (2.0 * a))
    q = min(roots, key=lambda r: max(-r, r - 1.0, 0.0))
    return min(max(q, 0.0), 1.0)


@dataclasses.dataclass
class DiscreteDist:
    """Probabilities `probs` of the consecutive integers starting at `offset`."""

    probs: npt.NDArray[np.float64]
    offset: int

    # -- factories --------------------------------------------------------

    @classmethod
    def constant(cls, a: int) -> "DiscreteDist":
        """All mass on the integer `a`."""
        return DiscreteDist(np.ones(1, dtype=np.float64), int(a))

    @classmethod
    def custom(cls, probs, offset: int = 0) -> "DiscreteDist":
        """The masses `probs` (normalised) on `offset`, `offset + 1`, ...;
        the array is copied, never shared."""
        values = np.array(probs, dtype=np.float64)
        if values.ndim != 1 or len(values) == 0:
            raise _fail("custom", "probabilities must be a non-empty one-dimensional array", probs)
        if not np.all(np.isfinite(values)) or np.any(values < 0.0) or values.sum() <= 0.0:
            raise _fail("custom", "probabilities must be finite, non-negative and not all zero", probs)
        return _make(values, int(offset))

    @classmethod
    def poisson(cls, a: float) -> "DiscreteDist":
        """Poisson with mean `a`."""
        mean = _finite_non_negative("poisson", "mean", a)
        if mean == 0.0:
            return cls.constant(0)
        log_mean = math.log(mean)
        log_pmf = lambda k: k * log_mean - mean - np.array([math.lgamma(x + 1.0) for x in k])
        return _cut_tail(log_pmf, 0, _support_end(mean, mean))

    @classmethod
    def geometric_from_prob(cls, a: float) -> "DiscreteDist":
        """The number of failures before the first success, success probability `a`."""
        p = _probability("geometric_from_prob", a, allow_zero=False)
        if p == 1.0:
            return cls.constant(0)
        log_fail = math.log1p(-p)
        mean = (1.0 - p) / p
        return _cut_tail(lambda k: k * log_fail, 0, _support_end(mean, mean / p))

    @classmethod
    def geometric(cls, a: float) -> "DiscreteDist":
        """The number of failures before the first success, with mean `a`."""
        mean = _finite_non_negative("geometric", "mean", a)
        return cls.geometric_from_prob(1.0 / (1.0 + mean))

    @classmethod
    def binomial(cls, a: int, b: float) -> "DiscreteDist":
        """The number of successes in `a` trials of success probability `b`."""
        n = int(a)
        if n < 0:
            raise _fail("binomial", "the number of trials must be non-negative", a)
        p = _probability("binomial", b)
        if p == 0.0 or n == 0:
            return cls.constant(0)
        if p == 1.0:
            return cls.constant(n)
        ks = np.arange(n + 1, dtype=np.float64)
        log_choose = np.array([math.lgamma(n + 1.0) - math.lgamma(k + 1.0) - math.lgamma(n - k + 1.0) for k in ks])
        logs = log_choose + ks * math.log(p) + (n - ks) * math.log1p(-p)
        return _make(np.exp(logs - logs.max()), 0)

    @classmethod
    def negative_binomial(cls, a: float, b: float) -> "DiscreteDist":
        """The number of failures before the `a`-th success, success probability `b`."""
        r = float(a)
        if not math.isfinite(r) or r <= 0.0:
            raise _fail("negative_binomial", "the number of successes must be finite and positive", a)
        p = _probability("negative_binomial", b, allow_zero=False)
        if p == 1.0:
            return cls.constant(0)
        log_p, log_fail, lgamma_r = math.log(p), math.log1p(-p), math.lgamma(r)
        mean = r * (1.0 - p) / p
        log_pmf = lambda k: np.array(
            [math.lgamma(x + r) - lgamma_r - math.lgamma(x + 1.0) for x in k]) + r * log_p + k * log_fail
        return _cut_tail(log_pmf, 0, _support_end(mean, mean / p))

    @staticmethod
    def least_variance_for_moment_fit(a: float) -> float:
        """The least variance of a distribution on the integers with mean `a`:
        that of the two points around `a`."""
        mean = _finite_non_negative("least_variance_for_moment_fit", "mean", a)
        frac = mean - math.floor(mean)
        return frac * (1.0 - frac)

    @classmethod
    def adan_eenige_resing(cls, a: float, b: float) -> "DiscreteDist":
        """A distribution with mean `a` and variance `b`, fitted by the
        two-moment method of Adan, van Eenige and Resing: a mixture of two
        binomials, a Poisson, a mixture of two negative binomials or a
        mixture of two geometrics, by the dispersion of the moments."""
        mean = _finite_non_negative("adan_eenige_resing", "mean", a)
        variance = float(b)
        least = cls.least_variance_for_moment_fit(mean)
        if not math.isfinite(variance) or variance < least - _VARIANCE_TOLERANCE:
            raise _fail("adan_eenige_resing",
                        f"variance must be finite and at least {least!r} for mean {mean!r}", b)
        if variance <= least + _VARIANCE_TOLERANCE or mean == 0.0:
            if mean == 0.0 and variance > _VARIANCE_TOLERANCE:
                raise _fail("adan_eenige_resing", "variance must be 0 for mean 0", b)
            floor = math.floor(mean)
            return _make(np.array([1.0 - (mean - floor), mean - floor]), floor)
        # Dispersion: squared coefficient of variation less that of a Poisson.
        disp = variance / (mean * mean) - 1.0 / mean
        if abs(disp) <= _VARIANCE_TOLERANCE:
            return cls.poisson(mean)
        if disp < 0.0:
            # q Bin(k, p) + (1 - q) Bin(k + 1, p)
            k = math.floor(-1.0 / disp)
            q = _root_in_unit_interval(1.0 + disp, -2.0 * (disp * (k + 1) + 1.0), disp * (k + 1) ** 2 + k + 1)
            p = min(mean / (k + 1 - q), 1.0)
            return _mixture(cls.binomial(k, p), cls.binomial(k + 1, p), q)
        if disp < 1.0:
            # q NB(k, p) + (1 - q) NB(k + 1, p)
            k = math.floor(1.0 / disp)
            q = _root_in_unit_interval(1.0 + disp, -2.0 * disp * (k + 1), disp * (k + 1) ** 2 - (k + 1))
            trials = k + 1 - q
            p = trials / (trials + mean)
            return _mixture(cls.negative_binomial(k, p), cls.negative_binomial(k + 1, p), q)
        # Two geometrics whose weighted means are equal.
        spread = math.sqrt(disp * disp - 1.0)
        mean_1 = mean * (1.0 + disp + spread) / 2.0
        mean_2 = mean * (1.0 + disp - spread) / 2.0
        return _mixture(cls.geometric(mean_1), cls.geometric(mean_2), mean / (2.0 * mean_1))

    # -- one-shot samplers ------------------------------------------------

    @classmethod
    def poisson_sample(cls, a: float, rng) -> int:
        return cls.poisson(a)._draw(rng)

    @classmethod
    def geometric_sample(cls, a: float, rng) -> int:
        return cls.geometric(a)._draw(rng)

    @classmethod
    def geometric_from_prob_sample(cls, a: float, rng) -> int:
        return cls.geometric_from_prob(a)._draw(rng)

    @classmethod
    def binomial_sample(cls, a: int, b: float, rng) -> int:
        return cls.binomial(a, b)._draw(rng)

    @classmethod
    def negative_binomial_sample(cls, a: int, b: float, rng) -> int:
        return cls.negative_binomial(a, b)._draw(rng)

    @classmethod
    def adan_eenige_resing_sample(cls, a: float, b: float, rng) -> int:
        return cls.adan_eenige_resing(a, b)._draw(rng)

    def _draw(self, rng) -> int:
        cumulative = np.cumsum(self.probs)
        index = int(np.searchsorted(cumulative, rng.random() * cumulative[-1], side="right"))
        return self.offset + min(index, len(self.probs) - 1)

    # -- producers --------------------------------------------------------

    def add(self, other: "DiscreteDist") -> "DiscreteDist":
        """The distribution of the sum of independent draws of both."""
        return _make(np.convolve(self.probs, other.probs), self.offset + other.offset)

    def mix(self, other: "DiscreteDist", weight: float) -> "DiscreteDist":
        """This distribution with probability `weight`, `other` otherwise."""
        return _mixture(self, other, _probability("mix", weight))

    def take_maximum_with(self, bound: int) -> "DiscreteDist":
        """The distribution of the larger of a draw and `bound`."""
        bound = int(bound)
        below = bound - self.offset + 1
        if below <= 1:
            return _make(self.probs, self.offset)
        if below >= len(self.probs):
            return DiscreteDist.constant(bound)
        probs = np.concatenate(([self.probs[:below].sum()], self.probs[below:]))
        return _make(probs, bound)

    def invert(self) -> "DiscreteDist":
        """The distribution of the negated draw."""
        return _make(self.probs[::-1], -(self.offset + len(self.probs) - 1))
