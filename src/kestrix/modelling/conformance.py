"""Structural conformance to protocols.

A class conforms to a Protocol when it has every method that the protocol
(and each protocol it extends) declares. The compiler calls `conforms` to
decide `implements(obj, Protocol)` from a declared type; in plain Python
`implements` asks the same question of the object's class.
"""


def _declared_function(base, value):
    if isinstance(value, (staticmethod, classmethod)):
        value = value.__func__
    qualname = getattr(value, "__qualname__", None)
    # Functions that typing puts into every protocol class are defined elsewhere.
    return callable(value) and isinstance(qualname, str) and qualname.startswith(base.__qualname__ + ".")


def _is_protocol(obj) -> bool:
    return isinstance(obj, type) and bool(getattr(obj, "_is_protocol", False))


def _protocol_methods(protocol) -> list[str]:
    """The names of the methods that `protocol` declares, in declaration order."""
    names = []
    for base in reversed(protocol.__mro__):
        if _is_protocol(base):
            for name, value in vars(base).items():
                if name not in names and _declared_function(base, value):
                    names.append(name)
    return names


def conforms(cls, protocol) -> bool:
    """Whether the class `cls` has every method of `protocol`."""
    if not isinstance(cls, type):
        raise TypeError(f"conforms() expects a class as first argument, got {cls!r}")
    if not _is_protocol(protocol):
        raise TypeError(f"implements() expects a typing.Protocol class as second argument, got {protocol!r}")
    return all(callable(getattr(cls, name, None)) for name in _protocol_methods(protocol))


def implements(obj, protocol) -> bool:
    """Whether the class of `obj` conforms to `protocol`."""
    return conforms(type(obj), protocol)
