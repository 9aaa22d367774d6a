"""Selecting the functions of the model that a run compiles: every public
function whose parameters carry annotations, or the functions named."""

from __future__ import annotations

import difflib
import inspect
import sys
from dataclasses import dataclass, field
from types import ModuleType
from typing import Any, Callable, TypeVar

from .handlers import pass_on_a_handlers

T = TypeVar("T")


def looked_up(lookup: Callable[..., T], *args: Any, otherwise: T) -> T:
    """`lookup(*args)`, which reads an object of the model (an attribute, the
    links of `__wrapped__`, whether it is of a type, which `isinstance` tells
    by its `__class__`), or `otherwise` when the model's code raises there,
    whatever it raises (`SystemExit` and `GeneratorExit` too): the object is
    then taken for no function, or for one without that attribute, and the
    run goes on. A `KeyboardInterrupt` raised there ends the run as Ctrl-C
    does, and what a signal's handler raises there ends it as the handler's
    exception: neither is an answer about the object. The command line reads
    what the model's names hold through here alone."""
    try:
        return lookup(*args)
    except KeyboardInterrupt:
        raise
    except BaseException as exc:
        pass_on_a_handlers(exc)
        return otherwise


def function_behind(obj: Any) -> Any:
    """The function `obj` is compiled as: `obj` itself when it is a function
    defined with `def` whose `__wrapped__` leads to no function, else the
    function at the end of its `__wrapped__` links (as `Program.compile`
    follows them for the signature and the source), or None."""
    # A loop of links, or a link that cannot be read, leaves `obj` as it is.
    inner = looked_up(inspect.unwrap, obj, otherwise=obj)
    if looked_up(inspect.isfunction, inner, otherwise=False):
        return inner
    return obj if looked_up(inspect.isfunction, obj, otherwise=False) else None


def defines_function(obj: Any) -> bool:
    """`obj` is a function defined with `def`, or a wrapper around one made with
    `functools.wraps` (as `functools.lru_cache` makes)."""
    return looked_up(lambda: not isinstance(obj, type) and function_behind(obj) is not None, otherwise=False)


def _of_model(module: ModuleType, obj: Any) -> bool:
    """A function that the model itself defines, or a wrapper around one: one
    whose names are the model's, or one made (by `exec`) with names of its own
    that carry the model's module name."""
    def defined_by_model() -> bool:
        function = function_behind(obj)
        if function is None or isinstance(obj, type):
            return False
        names = function.__globals__
        return names is vars(module) or names.get("__name__") == module.__name__

    return looked_up(defined_by_model, otherwise=False)


def _left_out_because(obj: Any) -> str | None:
    """Why the function `obj` of the model is not one the run compiles on its
    own, or None when it is. A function is taken when it is defined with `def`
    and all its parameters carry annotations and it has at least one (a
    return annotation, for a function without parameters); a function whose
    signature cannot be read is taken, and compiling it reports why."""
    if isinstance(obj, classmethod):
        return "a classmethod outside a class"
    function = function_behind(obj)
    if function.__name__ == "<lambda>":
        return "a lambda: functions are compiled when they are defined with 'def'"
    try:
        params = list(inspect.signature(function, follow_wrapped=False).parameters.values())
    except (TypeError, ValueError) as exc:
        pass_on_a_handlers(exc)
        return None
    missing = [p.name for p in params if p.annotation is inspect.Parameter.empty]
    if len(missing) == 1:
        return f"parameter '{missing[0]}' has no annotation"
    if missing:
        return "parameters " + ", ".join(f"'{name}'" for name in missing) + " have no annotation"
    annotations = getattr(function, "__annotations__", None)
    if not params and not (isinstance(annotations, dict) and "return" in annotations):
        return "it has no annotations"
    return None


@dataclass
class Selection:
    """The functions of a no-names run, in the order they are compiled, each
    with the name the model gives it, and the functions of the model left out
    with the reason."""

    functions: list[tuple[str, Callable[..., Any]]] = field(default_factory=list)
    left_out: list[tuple[str, str]] = field(default_factory=list)


@dataclass(frozen=True)
class _Held:
    """A function of the model that a public name holds, as the scan reads it
    once: the function behind what the name holds, why the run leaves it out
    (None when it takes it), and what holds the function."""

    name: str
    obj: Any
    function: Any
    reason: str | None
    is_classmethod: bool
    is_staticmethod: bool
    is_function: bool  # the function itself, not a wrapper around it


def _read(module: ModuleType, name: Any, obj: Any) -> _Held | None:
    """What the scan makes of `obj`, which the model holds under `name`, or
    None when it passes it over."""
    if not isinstance(name, str) or not _of_model(module, obj):
        return None
    # A leading underscore marks a helper, compiled when a function of the run
    # calls it; so does a public name for a helper that the run would take.
    if name.startswith("_"):
        return None
    function = function_behind(obj)
    reason = _left_out_because(obj)
    if reason is None and function.__name__.startswith("_"):
        return None
    if reason is not None and function.__name__ not in (name, "<lambda>"):
        # A decorator that returned a function of its own without functools.wraps.
        reason = f"it holds the function '{function.__name__}': {reason}"
    return _Held(name, obj, function, reason, isinstance(obj, classmethod), isinstance(obj, staticmethod),
                 inspect.isfunction(obj))


def select_all(module: ModuleType) -> Selection:
    """Every public function the model defines whose parameters carry
    annotations, each once, and every other function of the model, named by
    the name the model gives it, with the reason it is left out.

    A module value that holds a function already taken (`staticmethod(f)`,
    `classmethod(f)`, a second name for `f`) adds nothing. Wrappers that are
    not functions themselves (`functools.lru_cache`) come first: a call
    reaches such a function only once it is registered, so each caller
    compiles alike wherever the model defines it. A value that cannot be read
    is passed over.
    """
    taken: dict[int, int] = {}  # id of the function behind -> index in `found`
    found: list[_Held] = []
    named: set[int] = set()  # ids of the functions behind those left out
    left_out: list[_Held] = []
    for name, obj in list(vars(module).items()):
        held = looked_up(_read, module, name, obj, otherwise=None)
        if held is None:
            continue
        if held.reason is not None:
            key = id(obj if held.is_classmethod else held.function)
            if key not in named:
                named.add(key)
                left_out.append(held)
            continue
        index = taken.get(id(held.function))
        if index is None:
            taken[id(held.function)] = len(found)
            found.append(held)
        elif found[index].is_staticmethod and not held.is_staticmethod:
            found[index] = held  # the function itself rather than a descriptor around it
    selection = Selection()
    # A classmethod around a function the run takes adds nothing: that function is compiled.
    selection.left_out = [(held.name, held.reason) for held in left_out
                          if not (held.is_classmethod and id(held.function) in taken)]
    selection.functions = ([(held.name, held.obj) for held in found if not held.is_function]
                           + [(held.name, held.obj) for held in found if held.is_function])
    return selection


def print_left_out(selection: Selection) -> None:
    if selection.left_out:
        print("not compiled: " + ", ".join(f"{name} ({reason})" for name, reason in selection.left_out),
              file=sys.stderr)


def _missing_function(module: ModuleType, name: str) -> str:
    """The message for a function name the model does not define, with the
    closest names it does define (a key of its names that is no text is none)."""
    defined = [key for key, obj in vars(module).items()
               if looked_up(isinstance, key, str, otherwise=False) and _of_model(module, obj)]
    message = f"no function '{name}' in {module.__file__}"
    close = difflib.get_close_matches(name, defined, n=3)
    if close:
        message += "; did you mean " + " or ".join(f"'{c}'" for c in close) + "?"
    return message


def select_named(module: ModuleType, names: list[str]) -> tuple[list[tuple[str, Callable[..., Any]]], list[str]]:
    """The functions named, each with its name, and a message for each name
    that is no function of the model."""
    selected = []
    missing = []
    for name in names:
        # A name the model does not hold goes to its module-level `__getattr__`, if it has one.
        obj = looked_up(getattr, module, name, None, otherwise=None)
        if defines_function(obj):
            selected.append((name, obj))
        else:
            missing.append(_missing_function(module, name))
    return selected, missing
