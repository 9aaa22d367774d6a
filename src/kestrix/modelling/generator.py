"""The toolkit's native random generator: xoshiro256++ seeded by SplitMix64.

`default_rng(seed)` creates one; `reseed(rng, seed)` re-seeds a generator of
either kind (this one or numpy's) in place, so that it draws the stream of a
fresh generator of its kind created with that seed.
"""

import numbers

import numpy as np

from ._bits import MASK64, GOLDEN_GAMMA, as_int, rotl64, splitmix64_finalize

_TWO_POW_MINUS_53 = 2.0 ** -53
# Probabilities given to `choice` must sum to 1 within this tolerance.
_PROBABILITY_SUM_TOLERANCE = 1e-8


class Generator:
    """xoshiro256++ with its four state words filled by SplitMix64 from the seed."""

    def __init__(self, seed):
        self._seed(seed)

    def _seed(self, seed) -> None:
        x = as_int(seed, "seed") & MASK64
        state = []
        for _ in range(4):
            x = (x + GOLDEN_GAMMA) & MASK64
            state.append(splitmix64_finalize(x))
        self._s = state

    def _next_u64(self) -> int:
        s0, s1, s2, s3 = self._s
        result = (rotl64((s0 + s3) & MASK64, 23) + s0) & MASK64
        t = (s1 << 17) & MASK64
        s2 ^= s0
        s3 ^= s1
        s1 ^= s2
        s0 ^= s3
        s2 ^= t
        self._s = [s0, s1, s2, rotl64(s3, 45)]
        return result

    def _below(self, n: int) -> int:
        """A uniform int in [0, n), without modulo bias."""
        limit = ((1 << 64) // n) * n
        while True:
            x = self._next_u64()
            if x < limit:
                return x % n

    def random(self) -> float:
        """A uniform float in [0, 1) with 53 random bits."""
        return (self._next_u64() >> 11) * _TWO_POW_MINUS_53

    def uniform(self, low: float, high: float) -> float:
        """A uniform float between `low` and `high`."""
        return low + (high - low) * self.random()

    def choice(self, a, p=None):
        """One element of `a` (an int n standing for range(n), a list or a
        one-dimensional array), uniformly or with the probabilities `p`."""
        if isinstance(a, numbers.Integral):
            n = int(a)
            if n <= 0:
                raise ValueError("Generator.choice(): a must be a positive int")
            population = None
        else:
            if isinstance(a, np.ndarray) and a.ndim != 1:
                raise ValueError("Generator.choice(): a must be one-dimensional")
            n = len(a)
            if n == 0:
                raise ValueError("Generator.choice(): a cannot be empty")
            population = a
        index = self._below(n) if p is None else self._weighted_index(p, n)
        return index if population is None else population[index]

    def _weighted_index(self, p, n: int) -> int:
        probs = np.asarray(p, dtype=np.float64)
        if probs.ndim != 1 or len(probs) != n:
            raise ValueError("Generator.choice(): a and p must have the same size")
        if not np.all(np.isfinite(probs)) or np.any(probs < 0):
            raise ValueError("Generator.choice(): probabilities must be finite and non-negative")
        cumulative = np.cumsum(probs)
        if abs(cumulative[-1] - 1.0) > _PROBABILITY_SUM_TOLERANCE:
            raise ValueError("Generator.choice(): probabilities do not sum to 1")
        u = self.random() * cumulative[-1]
        index = int(np.searchsorted(cumulative, u, side="right"))
        # Rounding can leave u at the very top: take the last element with mass.
        return min(index, int(np.flatnonzero(probs)[-1]))

    def __repr__(self) -> str:
        return "Generator(xoshiro256++)"


def default_rng(seed) -> Generator:
    """A new native generator seeded with the int `seed`."""
    return Generator(seed)


def reseed(rng, seed) -> float:
    """Re-seed `rng` in place: afterwards it draws the stream of a fresh
    generator of its kind created with `seed`. The result carries no value (0.0)."""
    seed = as_int(seed, "reseed() seed")
    if isinstance(rng, Generator):
        rng._seed(seed)
    elif isinstance(rng, np.random.Generator):
        bit_generator = rng.bit_generator
        bit_generator.state = type(bit_generator)(seed).state
    else:
        raise TypeError(f"reseed() requires a generator as first argument, got {type(rng).__name__}")
    return 0.0
