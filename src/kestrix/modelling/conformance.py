"""Structural conformance to protocols.

A class conforms to a Protocol when every member that the protocol's body
declares (and the body of each protocol it extends) exists on the class:
methods, properties, class attributes and annotated attributes, with the
fields of a dataclass counting as existing even without a default. The
compiler calls `conforms` with the declared class of a value to decide
`implements(obj, Protocol)` at compile time; in plain Python `implements`
asks the same question of the object's class.
"""

import typing

try:
    # The host's lazy annotations (3.14 on), imported here, once: an import
    # inside a request that a signal handler's exception interrupts can leave
    # the import system's lock of the module held, and the next one waits for
    # ever.
    import annotationlib
except ModuleNotFoundError as exc:
    # A host without it; any other failure of the import goes on.
    if type(exc) is not ModuleNotFoundError or exc.name != "annotationlib":
        raise
    annotationlib = None

# Names that typing itself puts into every protocol class body.
_TYPING_NAMES = frozenset({
    "_is_protocol", "_is_runtime_protocol", "_abc_impl", "__protocol_attrs__",
    "__non_callable_proto_members__",
})


def _is_dunder(name: str) -> bool:
    return name.startswith("__") and name.endswith("__")


def _declared_function(base, value) -> bool:
    if isinstance(value, (staticmethod, classmethod)):
        value = value.__func__
    qualname = getattr(value, "__qualname__", None)
    # Functions that typing puts into every protocol class are defined elsewhere.
    return callable(value) and isinstance(qualname, str) and qualname.startswith(base.__qualname__ + ".")


def _is_protocol(obj) -> bool:
    return (isinstance(obj, type) and bool(getattr(obj, "_is_protocol", False))
            and issubclass(obj, typing.Protocol))


def _own_annotation_names(cls) -> list[str]:
    if annotationlib is None:
        return list(vars(cls).get("__annotations__", {}))
    return list(annotationlib.get_annotations(cls, format=annotationlib.Format.FORWARDREF))


def _declared_members(protocol) -> list[str]:
    """The names that the bodies of `protocol` and of the protocols it extends declare."""
    names: list[str] = []

    def add(name: str) -> None:
        if name not in names:
            names.append(name)

    for base in reversed(protocol.__mro__):
        if not _is_protocol(base) or base is typing.Protocol:
            continue
        for name in _own_annotation_names(base):
            add(name)
        for name, value in vars(base).items():
            if _declared_function(base, value) or isinstance(value, property):
                add(name)
            elif not _is_dunder(name) and name not in _TYPING_NAMES:
                add(name)
    return names


def _has_member(cls, name: str) -> bool:
    return hasattr(cls, name) or name in getattr(cls, "__dataclass_fields__", {})


def conforms(cls, protocol) -> bool:
    """Whether the class `cls` has every member that `protocol` declares."""
    if not isinstance(cls, type):
        raise TypeError(f"conforms() expects a class as first argument, got {cls!r}")
    if not _is_protocol(protocol):
        raise TypeError(f"conforms() expects a typing.Protocol class as second argument, got {protocol!r}")
    return all(_has_member(cls, name) for name in _declared_members(protocol))


def implements(obj, protocol) -> bool:
    """Whether the class of `obj` conforms to `protocol`."""
    return conforms(type(obj), protocol)
