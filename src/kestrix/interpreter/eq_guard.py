"""Recursion-guard stubs called by generated equality and hash functions.

Compiled code never runs these: a call of either object is recognised by its
identity and lowered to the backend's depth-counting guard built-in. They exist
so that the names in generated source resolve to objects; run in the host, a
generated function calls them and gets 0.0.
"""


def eq_guard_enter() -> float:
    return 0.0


def eq_guard_leave() -> float:
    return 0.0
