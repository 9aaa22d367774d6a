"""64-bit integer arithmetic shared by the hash mixers, seed combination and
the native generator. Python ints are unbounded, so every step masks to 64
bits; results meant for model code are turned into signed 64-bit ints."""

import numbers

MASK64 = (1 << 64) - 1
GOLDEN_GAMMA = 0x9E3779B97F4A7C15


def to_signed64(u: int) -> int:
    """The signed 64-bit int with the bit pattern of the unsigned 64-bit `u`."""
    return u - (1 << 64) if u >> 63 else u


def as_int(value, what: str) -> int:
    """An Int operand: a Python int (bool included) or a numpy integer."""
    if isinstance(value, numbers.Integral):
        return int(value)
    raise TypeError(f"{what} must be an int, got {type(value).__name__}")


def splitmix64_finalize(z: int) -> int:
    """The SplitMix64 output function: a bijection of 64-bit values."""
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
    return z ^ (z >> 31)


def rotl64(x: int, k: int) -> int:
    return ((x << k) | (x >> (64 - k))) & MASK64
