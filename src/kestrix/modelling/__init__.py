"""The modelling package: what Morvel model code imports besides numpy.

Every function here runs in plain Python exactly as its compiled form
behaves, so a model gives the same results with and without the compiler.
"""

from .markers import Const, InterpreterImpl, Rank, const_dataclass
from .world import separate_world_class, sync_worlds
from .clone import clone, clone_into
from .combine_seeds import combine_seeds
from .conformance import conforms, implements
from .deep_hash import NONE_HASH, deep_hash, hash_mix, hash_mix_float
from .clock import monotonic
from .generator import Generator, default_rng, reseed
from .discrete_dist import DiscreteDist

__all__ = [
    "Const", "DiscreteDist", "Generator", "InterpreterImpl", "NONE_HASH", "Rank",
    "clone", "clone_into", "combine_seeds", "conforms", "const_dataclass", "deep_hash",
    "default_rng", "hash_mix", "hash_mix_float", "implements", "monotonic", "reseed",
    "separate_world_class", "sync_worlds",
]
