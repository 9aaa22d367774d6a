"""Type records used across the type model tests."""

def rec(runtime, instance="", level=0, none=False, **extra):
    """A type record in the documented key order."""
    d = {"eo_runtime_type": runtime, "instance_type": instance, "list_level": level, "eo_can_be_none": none}
    d.update(extra)
    return d


INT = rec("Int")
BOOL = rec("Bool")
FLOAT = rec("Float")
NONE_MARKER = rec("Object", "KX!NoneType")
EMPTY_MARKER = rec("Object", "KX!EmptyList")


def nd(dtype="float64", rank=None, **extra):
    d = rec("Object", "KX!NDArray", ndarray_dtype=dtype)
    if rank is not None:
        d["ndarray_rank"] = rank
    d.update(extra)
    return d


