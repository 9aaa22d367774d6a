"""Packing of seed parts into one seed."""

from ._bits import as_int
from .deep_hash import hash_mix

_NON_NEGATIVE_INT64 = (1 << 63) - 1


def combine_seeds(eval, global_seed, sample, trajectory, stream) -> int:
    """One non-negative int64 seed from five integer parts (a bool counts as
    0 or 1): the parts are folded in order with `hash_mix` and the sign bit
    is cleared."""
    h = 0
    for name, part in (("eval", eval), ("global_seed", global_seed), ("sample", sample),
                       ("trajectory", trajectory), ("stream", stream)):
        h = hash_mix(h, as_int(part, f"combine_seeds() argument '{name}'"))
    return h & _NON_NEGATIVE_INT64
