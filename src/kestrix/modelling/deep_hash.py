"""Structural value hashing.

`hash_mix` and `hash_mix_float` are the reference arithmetic of the mixing
built-ins of compiled code: every step is modulo 2**64 and every result is a
signed 64-bit int, so the backend reproduces them bit for bit. `deep_hash`
folds a value exactly as the generated hash functions of compiled code do:
a scalar is mixed into 0, a list mixes its length and then each element in
index order, a dataclass object starts from 0 and folds its compared fields
in declaration order, and None hashes to `NONE_HASH`.
"""

import dataclasses
import enum
import numbers
import struct

from ._bits import MASK64, GOLDEN_GAMMA, as_int, splitmix64_finalize, to_signed64

# The fixed hash of None: the bit pattern of the golden-ratio constant, read
# as a signed 64-bit int.
NONE_HASH = to_signed64(GOLDEN_GAMMA)

# Odd multiplier: for a fixed value the mix is a bijection of the running hash.
_HASH_MULTIPLIER = 0xD6E8FEB86659FD93
# Added before finalising so that mixing 0 into 0 does not give 0.
_HASH_OFFSET = 0x632BE59BD9B4E019
# Every NaN folds as this one quiet NaN pattern.
_CANONICAL_NAN_BITS = 0x7FF8000000000000


def hash_mix(h, v) -> int:
    """Fold the Int `v` into the running hash `h`; a signed 64-bit result."""
    hu = as_int(h, "hash_mix() running hash") & MASK64
    vu = as_int(v, "hash_mix() value") & MASK64
    return to_signed64(splitmix64_finalize((hu * _HASH_MULTIPLIER + vu + _HASH_OFFSET) & MASK64))


def _float_bits(f) -> int:
    if not isinstance(f, numbers.Real):
        raise TypeError(f"hash_mix_float() value must be a float, got {type(f).__name__}")
    f = float(f)
    if f != f:
        return _CANONICAL_NAN_BITS
    if f == 0.0:
        f = 0.0  # -0.0 == 0.0, so both must fold alike
    return struct.unpack("<Q", struct.pack("<d", f))[0]


def hash_mix_float(h, f) -> int:
    """Fold the Float `f` into `h`: the IEEE-754 bit pattern of `f`, with
    -0.0 read as 0.0 and every NaN as one pattern, mixed as by `hash_mix`."""
    return hash_mix(h, _float_bits(f))


def _has_user_eq(cls) -> bool:
    # The dataclass machinery compiles the methods it generates from source
    # filed under "<string>"; anything else in the class body is hand-written.
    eq = cls.__dict__.get("__eq__")
    if eq is None:
        return False
    code = getattr(eq, "__code__", None)
    return code is None or code.co_filename != "<string>"


def _is_float_annotation(annotation) -> bool:
    return annotation is float or annotation == "float"


def _is_number(value) -> bool:
    return isinstance(value, numbers.Real) and not isinstance(value, enum.Enum)


def _is_float(value) -> bool:
    return _is_number(value) and not isinstance(value, numbers.Integral)


def _hash_list(values: list) -> int:
    h = hash_mix(0, len(values))
    # A list holding a float is a list of Float: its ints are Floats too.
    as_float = any(_is_float(e) for e in values)
    for e in values:
        if _is_number(e):
            h = hash_mix_float(h, e) if as_float else hash_mix(h, e)
        else:
            h = hash_mix(h, deep_hash(e))
    return h


def _fold_field(h: int, value, annotation) -> int:
    if isinstance(value, enum.Enum):
        return hash_mix(h, value.value)
    if _is_float(value) or (_is_number(value) and _is_float_annotation(annotation)):
        return hash_mix_float(h, value)
    if _is_number(value):
        return hash_mix(h, value)
    return hash_mix(h, deep_hash(value))


def _hash_object(obj) -> int:
    cls = type(obj)
    if _has_user_eq(cls):
        user_hash = cls.__dict__.get("__hash__")
        if not callable(user_hash):
            raise TypeError(f"'{cls.__name__}' defines __eq__ but no __hash__")
        return as_int(obj.__hash__(), f"{cls.__name__}.__hash__() result")
    h = 0
    for f in dataclasses.fields(obj):
        if f.compare:
            h = _fold_field(h, getattr(obj, f.name), f.type)
    return h


def deep_hash(x) -> int:
    """The structural hash of a dataclass object, an int, bool or float, or a
    (nested) list of these; equal values hash equally."""
    if x is None:
        return NONE_HASH
    if isinstance(x, enum.Enum):
        raise TypeError(f"deep_hash() does not support enum values, got {x!r}")
    if _is_float(x):
        return hash_mix_float(0, x)
    if _is_number(x):
        return hash_mix(0, x)
    if isinstance(x, list):
        return _hash_list(x)
    if dataclasses.is_dataclass(x) and not isinstance(x, type):
        return _hash_object(x)
    raise TypeError(
        "deep_hash() supports dataclass objects, int, bool, float and (nested) lists of these, "
        f"got {type(x).__name__}"
    )


# The package exports the function `deep_hash` under this module's own name, so
# `import kestrix.modelling.deep_hash as m` binds the function rather than the
# module. The function therefore answers for the module's names as well.
for _name in ("NONE_HASH", "hash_mix", "hash_mix_float", "deep_hash"):
    setattr(deep_hash, _name, globals()[_name])
del _name
