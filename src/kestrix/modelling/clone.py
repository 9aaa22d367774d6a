"""Deep copies of model values.

`clone(x)` is a deep copy in which const objects are shared (a const class
shares itself on deep copy). `clone_into(src, dst)` makes `dst` equal to
`clone(src)` in place, keeping the identity of every part of `dst` whose
structure matches: lists, objects of one mutable class, arrays of one shape
and dtype.
"""

import copy
import dataclasses
import typing

import numpy as np


def clone(x):
    """A deep copy of `x`; const parts are shared, not copied."""
    return copy.deepcopy(x)


def _is_object(value) -> bool:
    return dataclasses.is_dataclass(value) and not isinstance(value, type)


def _is_final_annotation(annotation) -> bool:
    if isinstance(annotation, str):
        text = annotation.strip()
        return text in ("Final", "typing.Final") or text.startswith(("Final[", "typing.Final["))
    return annotation is typing.Final or typing.get_origin(annotation) is typing.Final


def _has_final_fields(cls) -> bool:
    return any(_is_final_annotation(f.type) for f in dataclasses.fields(cls))


def _rewritable(cls) -> bool:
    # Final fields are never rebound: such objects are replaced, not rewritten.
    return not getattr(cls, "__kestrx_const__", False) and not _has_final_fields(cls)


# The writers below take a source that is already a private deep copy, so a
# source part can be placed into the destination as it is, and a source that
# overlapped the destination cannot be changed while it is being read.
# `written` holds the ids of destination parts already rewritten, so a part
# that the destination holds twice is not overwritten a second time.

def _reuse(src, dst, written: set):
    """`src` written into `dst` where `dst` has the same structure, else `src`."""
    if id(dst) in written:
        return src
    if isinstance(src, list) and isinstance(dst, list):
        _assign_list(src, dst, written)
        return dst
    if _is_object(src) and type(dst) is type(src) and _rewritable(type(src)):
        _assign_fields(src, dst, written)
        return dst
    if (isinstance(src, np.ndarray) and isinstance(dst, np.ndarray) and src.shape == dst.shape
            and src.dtype == dst.dtype and dst.flags.writeable):
        written.add(id(dst))
        dst[...] = src
        return dst
    return src


def _assign_list(src: list, dst: list, written: set) -> None:
    written.add(id(dst))
    n = min(len(src), len(dst))
    for i in range(n):
        dst[i] = _reuse(src[i], dst[i], written)
    del dst[len(src):]
    dst.extend(src[n:])


def _assign_fields(src, dst, written: set) -> None:
    written.add(id(dst))
    for f in dataclasses.fields(dst):
        setattr(dst, f.name, _reuse(getattr(src, f.name), getattr(dst, f.name), written))


def clone_into(src, dst) -> float:
    """Overwrite `dst` with a deep copy of `src`, in place. Both are lists, or
    objects of one mutable class without Final fields. The result carries no
    value (0.0)."""
    if isinstance(src, list) or isinstance(dst, list):
        if not (isinstance(src, list) and isinstance(dst, list)):
            raise TypeError(f"clone_into() requires two lists of the same type, got "
                            f"{type(src).__name__} and {type(dst).__name__}")
        _assign_list(clone(src), dst, set())
        return 0.0
    if not (_is_object(src) and type(dst) is type(src)):
        raise TypeError("clone_into() requires two objects of the same class or two lists of the same type, "
                        f"got {type(src).__name__} and {type(dst).__name__}")
    name = type(dst).__name__
    if getattr(type(dst), "__kestrx_const__", False):
        raise TypeError(f"clone_into() destination class '{name}' is const (immutable)")
    if _has_final_fields(type(dst)):
        raise TypeError(f"clone_into() destination class '{name}' has Final field(s) "
                        "(clone_into rebinds every field of the destination; Final fields are never rebound)")
    _assign_fields(clone(src), dst, set())
    return 0.0
