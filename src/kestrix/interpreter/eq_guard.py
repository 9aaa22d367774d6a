"""Guards around generated structural equality.

The two functions are stubs whose bodies never run in compiled code: the
built-in function table recognises them by identity, and each call compiles
to the backend built-in of the same name (a per-thread depth counter).
Generated equality source calls them as `_kx_eq_guard_enter` and
`_kx_eq_guard_leave`.
"""


def eq_guard_enter() -> float:
    """Enter one level of generated equality; carries no value."""
    return 0.0


def eq_guard_leave() -> float:
    """Leave one level of generated equality; carries no value."""
    return 0.0
